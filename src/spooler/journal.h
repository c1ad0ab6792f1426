// The journal of the command file (or HTTP job) under way and its records in "TmpAns.Ans": what
// a restart needs to send every command line once, whenever the spooler was stopped or killed.
// Also the lock of the working directory, and the wait for room on a full disk.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "spooler/observer.h"
#include "util/fileinfo.h"
#include "util/fileio.h"

inline constexpr const char* JournalFile = ".spooler.jnl";
inline constexpr const char* LockFile = ".spooler.lck";

// A full disk: the writes of the journal, of "TmpAns.Ans" and of kept answers wait for room.
class DiskSpace {
public:
    // A failed write for lack of room: logs once and waits a second (true); false for any other
    // error.
    bool Wait(const char* path, int error);
    // Logs once that writing works again.
    void Back();

private:
    bool fullLogged_ = false;
};

// What the journal says of the file or job under way.
struct JournalState {
    char mode = 0;         // 's' spooler mode, 'f' file mode, 'h' HTTP mode
    std::string readPath;  // the file read (in spooler mode its claimed, hidden name)
    std::string cameAs;    // the name it came in as ("-" in file mode)
    std::string answerPath;
    std::string identity;  // device, inode, size and modification time of the file taken
    int lastRecord = 0;    // record of the last step journaled, 0 for none
    int lastSequence = 0;
    char lastStep = 0;      // 'E', 'W', 'C'
    bool answered = false;  // every record written: the answer goes in place
    // The records the journal holds, without their line ends; recordsJournaled: it holds them
    // all (an earlier version's journal left them to "TmpAns.Ans" alone).
    std::vector<std::string> records;
    bool recordsJournaled = false;
};

// Where a restart takes up a file: records already written are skipped, the command in flight
// goes out again with its sequence number, or the printer-condition wait or the closing of the
// documents is taken up.
struct ResumePoint {
    bool active = false;
    int skipRecords = 0;
    int sendRecord = 0;
    int sequence = 0;
    int waitRecord = 0;
    bool closeDocuments = false;
};

class Journal {
public:
    Journal(ExecutionObserver& observer, DiskSpace& disk);

    // Empties "TmpAns.Ans" (created when missing), durably: no records yet.
    void ResetAnswers();
    // The sending of a file or job starts: "TmpAns.Ans" emptied, the journal begun afresh with
    // the line naming it. identity: FileIdentity of the file as it was opened (by default, of
    // readPath).
    void Begin(char mode, const std::string& readPath, const std::string& cameAs,
               const std::string& answerPath, const std::string& identity);
    void Begin(char mode, const std::string& readPath, const std::string& cameAs,
               const std::string& answerPath);
    // The steps, each on the disk before it is taken (nothing while no file is journaled): the
    // command of a record goes out with a sequence number; its answer met a printer condition;
    // its answer was unrecoverable and the documents are closed; every record is written.
    void Send(int record, int sequence);
    void Wait(int record);
    void Closing(int record);
    void Answered();
    // The file or job is done (or given up): no journal, no resume point.
    void Clear();

    // Appends one record (its line, with its line feed) to "TmpAns.Ans". It is on the disk
    // before the next command goes out: in the journal's next step while a file is journaled,
    // else synced at once. A full disk waits for room, any other failure ends the program
    // (status 3).
    void AppendRecord(const std::string& record);

    // What the journal on the disk says; false when there is none.
    bool Load(JournalState* state);
    // The records of the file or job the journal names, made to be what "TmpAns.Ans" holds: the
    // journal's records (the file rebuilt from them when it lost some); from an earlier version's
    // journal, the complete records of the file (one cut short by a crash dropped). Their number.
    int Recover(const JournalState& state);
    // Takes up the file or job after records already written: the journal goes on from them.
    void PlanResume(const JournalState& state, int records);

    bool on() const { return on_; }
    int records() const { return records_; }
    ResumePoint& resume() { return resume_; }

private:
    void Start(const std::string& line);
    void Append(const std::string& line, char step, int record);
    ExecutionObserver& observer_;
    DiskSpace& disk_;
    bool on_ = false;      // the file under way is journaled
    os::Fd fd_;            // the journal, open while on
    off_t end_ = 0;        // the end of what is whole in it
    off_t ahead_ = 0;      // the end of what is written in it (zero bytes after end_)
    int records_ = 0;      // records of the file under way in "TmpAns.Ans"
    std::string pending_;  // the journal's lines of the records not yet in it
    ResumePoint resume_;
};

// A file or job that spooler mode ('s') or HTTP mode ('h') left unfinished belongs to that mode:
// another mode started in the same working directory logs it and ends with status 8, so that the
// records kept for it are neither overwritten nor forgotten. Returns for the other journals.
void RefuseIfOtherModesWork(const JournalState& state, char ownMode);
// A file as the journal records it: device, inode, size and modification time.
std::string FileIdentity(const char* path);
std::string FileIdentity(const os::FileInfo& st);
// Whether st is the file identity recorded (an older journal's size and mtime: those two).
bool SameFile(const std::string& identity, const os::FileInfo& st);
// The bytes that records (each with its line feed) are in "TmpAns.Ans": every line feed, a
// record's own included, as CR LF.
std::string AnswerFileBytes(const std::string& records);
// A name or a record as a journal field: bytes below 20h, DEL and '%' as %XX, and back.
std::string EscapeJournalField(const std::string& text);
std::string UnescapeJournalField(const std::string& text);
// 0 when this process now holds the working directory (for as long as it runs), 1 when another
// one does (*holder names it), -1 when the lock file cannot be opened (*holder gives the reason).
int LockWorkingDirectory(std::string* holder);
