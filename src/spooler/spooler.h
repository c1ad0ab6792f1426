// spooler: the unattended transmitter. Sends one command, the lines of a command file, or every
// command file dropped into a directory, to a fiscal controller; writes an answer record for each
// command and a timestamped log.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "protocol/status_texts.h"  // PrinterMessages, FiscalMessages

struct stat;

// ---- Settings, set once from the command line ----
extern int16_t PortNumber;        // -p: COM number (1 for a device path or the built-in controller)
extern std::string PortArgument;  // -p as given ("1" when absent); resolved when the port opens
extern long RequestedBaud;        // -v, -1 when not given; -t leaves the speed found here
extern bool SearchAllSpeeds;      // -t
extern bool TraceProtocol;        // -l
extern std::string LogFileName;   // -d, "spooler.log"
extern bool KeepCommandCode;      // -n
extern const char* CommandDir;    // -s, or null
extern const char* AnswerDir;     // -a, or null

extern const char* HttpListen;       // -H [ADDRESS:]TCPPORT, or null
extern const char* TokenFile;        // -k, or null
extern const char* CertificateFile;  // -C: HTTPS with this certificate (chain), or null
extern const char* KeyFile;          // -K: the certificate's private key, or null
extern bool CommandFilesUtf8;        // -e utf-8: command files read as UTF-8, sent in code page 437

// ---- Mode flags ----
extern bool SingleCommandMode;
extern bool SpoolerMode;

// ---- Answer files ----
inline constexpr const char* TmpAnswerFile = "TmpAns.Ans";
extern std::string AnswerFile;  // final answer file of the current run or command file

// ---- Keep-alive counters ----
extern int16_t PaperOutCount;
extern int16_t BusyCount;

// ---- Command execution state ----
extern int PortHandle;
extern bool PortOpened;
extern char AnswerText[500];
extern char CommandCode;
extern char PrinterBits[17];
extern char FiscalBits[17];
extern bool PrinterTrouble;
inline constexpr unsigned UnrecoverableMask = 0x00FB;

// ---- Main and modes ----
int SpoolerMain(int argc, char* argv[]);
// The three modes: one command (-c), a command file once or, with repeat, over and over (-f),
// the endless watch of the command directory (-s).
void RunSingleCommand(const char* command);
void RunFileMode(const char* file, bool repeat);
[[noreturn]] void RunSpoolerMode();
// HTTP mode (-H): jobs of command lines received over HTTP, run one at a time.
[[noreturn]] void RunHttpMode();
// Spooler mode's parts: the file an earlier run left unfinished, then, at every pass, the kept
// answers and the files of the command directory.
void TakeUpUnfinished();
void ScanCommandDirectory();
[[noreturn]] void PrintUsage(const char* programName);
// Sends every command line of a command file. answerPath (when given) names the answer file in
// place of path: in spooler mode the lower-cased name of the file found in the directory.
int SendCommandFile(const char* path, const char* answerPath = nullptr);
std::string AnswerFileName(const char* path);
namespace os {
class TextReader;
}
// Sends the command lines of an open command file, path naming it in the log, after skipping
// the first skip command lines (answered before a restart).
void SendLines(os::TextReader* reader, const char* path, int skip);
// Directory scan: regular, non-hidden files whose lower-cased name holds no ".ans". realName
// receives the name on disk, the result is the lower-cased one; false when none is left.
bool FirstCommandFile(const char* dir, std::string* lowerName, std::string* realName);
bool NextCommandFile(std::string* lowerName, std::string* realName);
void SpoolerKeepAlive(int controlByte, int portHandle);
// What the log says while the controller holds its answer back for paper (DC4).
inline constexpr const char* PaperOutNotice = "Falta Papel...";
// Puts TmpAns.Ans in place as target, never replacing an existing file, durably.
int PutAnswerInPlace(const std::string& target);
int MoveAnswerInPlace(const char* from, const std::string& target);
// Spooler mode: puts "TmpAns.Ans" in place; when it cannot, keeps it in the working directory
// with a note of where it goes, logs it, and returns false. DeliverKeptAnswers tries again to
// put every kept answer in place; KeptTargets are the answer files they wait to become.
bool DeliverOrKeep(const std::string& target);
void DeliverKeptAnswers();
std::set<std::string> KeptTargets();

// ---- Command execution and answer files ----
// 0 when the command's record is written; -2 when the answer was unrecoverable (its record is
// written too, and LastRefusal says more).
int ExecuteCommand(char* command);
// A command line that cannot go out in a frame: answered and recorded as refused (fiscal status
// "field data not valid"), like an unrecoverable answer; returns -2.
int RefuseCommand(char code);
// The last answer judged unrecoverable: its record's number among the file's or job's records,
// its command's code, the messages of its fiscal status (highest bit first) and whether the
// closing of documents followed.
struct CommandRefusal {
    int record = 0;
    char code = 0;
    std::vector<std::string> reasons;
    bool documentsClosed = false;
};
extern CommandRefusal LastRefusal;
int SendUntilAnswered(int portHandle, const char* command, char* answer);
// Spooler mode between files: a device that went away while the port was idle is noticed now,
// logged, and opened again (blocking until it is back, as during an exchange).
void CheckIdleDevice();
// The first use of the port: opens it (status 5 when it cannot), the speed, the first status
// requests and the closing of open documents (skipped as a restart's resume point says).
void FirstUse();
void CloseOpenDocuments();
int JudgeAnswer(char* answer);
int AppendAnswerRecord(char* answer);
void ResetKeepAliveCounters();
int HexWord(const char* text);
void StatusBits(unsigned value, char* text);
char* BarSeparators(char* text);
// The record line (with its final line feed) for an answer whose bits are already judged.
std::string FormatAnswerRecord(const char* answer);

// Opens the port chosen with -p: binds the line, then OpenCommFiscal(PortNumber). Returns the
// handle, or a negative value with *reason naming the device and the system's reason.
int OpenSpoolerPort(std::string* reason);
// Closes the port opened by OpenSpoolerPort (a device that went away, before it is opened again).
void CloseSpoolerPort(int handle);

// ---- Journal of the file under way, lock of the working directory ----
inline constexpr const char* JournalFile = ".spooler.jnl";
inline constexpr const char* LockFile = ".spooler.lck";
struct JournalState {
    char mode = 0;         // 's' spooler mode, 'f' file mode, 'h' HTTP mode
    std::string readPath;  // the file read (in spooler mode its claimed, hidden name)
    std::string cameAs;    // the name it came in as ("-" in file mode)
    std::string answerPath;
    std::string identity;  // size and modification time of the file when it was taken
    int lastRecord = 0;    // record of the last step journaled, 0 for none
    int lastSequence = 0;
    char lastStep = 0;      // 'E', 'W', 'C'
    bool answered = false;  // every record written: the answer goes in place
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
extern ResumePoint Resume;
// Called with the step's letter once each journal line is on the disk (tests stop there).
extern void (*JournalHook)(char step);
extern int RecordsWritten;  // records of the file under way in "TmpAns.Ans"
extern bool JournalOn;      // the file under way is journaled
// identity: FileIdentity of the file as it was opened (by default, of readPath).
void JournalBegin(char mode, const std::string& readPath, const std::string& cameAs,
                  const std::string& answerPath, const std::string& identity);
void JournalBegin(char mode, const std::string& readPath, const std::string& cameAs,
                  const std::string& answerPath);
void JournalSend(int record, int sequence);
void JournalWait(int record);
void JournalClosing(int record);
void JournalAnswered();
void JournalClear();
bool JournalLoad(JournalState* state);
// A file or job that spooler mode ('s') or HTTP mode ('h') left unfinished belongs to that mode:
// another mode started in the same working directory logs it and ends with status 8, so that the
// records kept for it are neither overwritten nor forgotten. Returns for the other journals.
void RefuseIfOtherModesWork(const JournalState& state, char ownMode);
int CountAnswerRecords();
void PlanResume(const JournalState& state, int records);
// A file as the journal records it: device, inode, size and modification time.
std::string FileIdentity(const char* path);
std::string FileIdentity(const struct stat& st);
// Whether st is the file identity recorded (an older journal's size and mtime: those two).
bool SameFile(const std::string& identity, const struct stat& st);
// A name as a journal field: bytes below 20h, DEL and '%' as %XX, and back.
std::string EscapeJournalField(const std::string& text);
std::string UnescapeJournalField(const std::string& text);
// A failed write for lack of room: logs once and waits a second (true); false for any other
// error. DiskSpaceBack logs once that writing works again.
bool WaitForDiskSpace(const char* path, int error);
void DiskSpaceBack();
// 0 when this process now holds the working directory, 1 when another one does (*holder names
// it), -1 when the lock file cannot be opened (*holder gives the reason).
int LockWorkingDirectory(std::string* holder);
// Empties "TmpAns.Ans" (created when missing), durably.
void ResetTmpAnswer();
// Puts "TmpAns.Ans" in place, replacing an existing file (file and single-command modes); on
// failure keeps the records under a name of their own in the working directory, logs it, and
// ends with status 3.
void ReplaceAnswerOrExit(const std::string& target);

// ---- Spooler mode's status file ----
// In the answer directory; the scan never takes it for a command file.
inline constexpr const char* StatusFileName = "spooler-estado.json";
// Keeps the status file in dir from now on: written at once, after every change of the status
// facts or of the queue, and at least every heartbeatMs (a minute), by a thread of its own.
// StopStatusFile ends that (also at exit).
void StartStatusFile(const std::string& dir, int heartbeatMs = 60000);
void StopStatusFile();
// The command files waiting in the command directory, the one under way included.
void SetQueueLength(size_t files);
// Whether name in dir is the status file being kept.
bool IsStatusFile(const char* dir, const char* name);
namespace status {
struct Facts;
}
// The status file's text: JSON, one field a line.
std::string StatusFileText(const status::Facts& facts, const std::string& port, const char* device,
                           size_t queue, long pid, const std::string& time);

// ---- Log ----
int LogMessage(int echo, const char* format, ...) __attribute__((format(printf, 2, 3)));
int OpenLogFile(const char* name);
std::string RotatedLogName(const std::string& name);

// Ends the program with status (through exit(), so that the port is restored). Tests may
// install a hook that does not return normally (it throws).
extern void (*SpoolerExitHook)(int status);
[[noreturn]] void SpoolerExit(int status);
