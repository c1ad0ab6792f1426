// The command directory as spooler mode watches it: the scan for command files (regular, not
// hidden, no ".ans" in their lower-cased names, oldest first), the entries passed over and the
// files waiting for their answer to be collected (each logged once), and the wait for files
// dropped in (a second at most, less when the directory says one came).
#pragma once
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "util/fileinfo.h"

class StatusFile;

// The system's notice of files closed in, written or moved into one directory: inotify on Linux
// (dirwatch_inotify.cpp), ReadDirectoryChangesW on an overlapped handle of the directory on
// Windows (dirwatch_windows.cpp). Only names that WakesTheScan counts wake a wait.
class DirectoryChanges {
public:
    DirectoryChanges();
    ~DirectoryChanges();
    DirectoryChanges(const DirectoryChanges&) = delete;
    DirectoryChanges& operator=(const DirectoryChanges&) = delete;

    // Watches dir, unless it is watched already (again once it went away). Without a watch (the
    // system refused one) the waits below only time out.
    void Watch(const char* dir);
    bool watching() const;
    // Blocks until a change that WakesTheScan is noticed (true), timeoutMs passes or the watch
    // ends (false). A terminating signal ends the program meanwhile.
    bool Wait(int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether a change to the entry called name may bring a command file: not a hidden name (the
// spooler's claimed files), no answer (".ans") and not the status file, which the spooler itself
// writes into the directory when it is also the answer directory.
bool WakesTheScan(const char* name);

class DirectoryWatch {
public:
    // statusFile: the one kept, never taken for a command file.
    explicit DirectoryWatch(const StatusFile& statusFile) : statusFile_(statusFile) {}

    // The scan (FirstCommandFile and NextCommandFile): realName receives the name on disk, the
    // result is the lower-cased one; false when none is left. The spooler's own files (its log,
    // its status file) are never command files.
    bool First(const char* dir, std::string* lowerName, std::string* realName);
    bool Next(std::string* lowerName, std::string* realName);
    // errno of the last directory that could not be opened, or 0; whether the last scan is the
    // first to fail since one succeeded (the failure is said once, not at every scan).
    int scanError() const { return scanError_; }
    bool scanFailureNew() const { return scanFailureNew_; }
    // The names of the last scan not yet handed out, the one handed out last included.
    std::vector<std::string> Remaining() const;

    // Logs message (naming the file) once for as long as the entry stays as key describes it.
    bool NoteOnce(const std::string& name, const std::string& key);
    // Notes name as passed over, as key describes it, without logging.
    void Note(const std::string& name, const std::string& key) { passedOver_[name] = key; }
    // Whether name was passed over as key describes it.
    bool Noted(const std::string& name, const std::string& key) const;
    // Logs that name is passed over (why), once while the entry stays as key describes it.
    void PassOver(const std::string& name, const std::string& key, const std::string& path,
                  const char* why);
    // A file waiting for its answer to be collected: true the first time (to be logged).
    bool NoteWaiting(const std::string& name) { return waiting_.insert(name).second; }
    void Taken(const std::string& name) { waiting_.erase(name); }

    // Watches dir (again, when it went away) for files closed in or moved into it; then blocks
    // for a second at most, less when one came since.
    void Watch(const char* dir);
    void WaitForFiles();

private:
    struct Found {
        std::string real, lower;
        long long mtimeSec;
        long mtimeNsec;
    };
    const StatusFile& statusFile_;
    std::vector<Found> candidates_;
    size_t next_ = 0;
    int scanError_ = 0;
    bool scanFailureNew_ = false;
    // Entries passed over, by name, with what identified them then, so that one that changes is
    // looked at again; names whose wait for their answer has been logged. Both forgotten once
    // the name is gone from the directory.
    std::map<std::string, std::string> passedOver_;
    std::set<std::string> waiting_;
    DirectoryChanges changes_;
};

// What identifies a regular file for a note: size, modification and change times, inode.
std::string PassKey(const os::FileInfo& info);
