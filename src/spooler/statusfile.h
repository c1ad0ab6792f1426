// Spooler mode's status file, "spooler-estado.json" in the answer directory: what the status
// facts say, the files waiting and the time, kept by a thread of its own (after every change and
// at least every heartbeat), so that no command waits for it.
#pragma once
#include <memory>
#include <string>

#include "spooler/status.h"

// The status file's name; the scan never takes it for a command file.
inline constexpr const char* StatusFileName = "spooler-estado.json";

class StatusFile {
public:
    explicit StatusFile(status::Board& board);
    ~StatusFile();  // stops it
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    // Keeps the status file in dir from now on: written at once, after every change of the
    // status facts or of the queue, and at least every heartbeatMs (a minute).
    void Start(const std::string& dir, int heartbeatMs = 60000);
    void Stop();
    // The command files waiting in the command directory, the one under way included.
    void SetQueueLength(size_t files);
    // Whether name in dir is the status file being kept.
    bool Is(const char* dir, const char* name) const;

private:
    struct Writer;
    void Notify();
    status::Board& board_;
    std::unique_ptr<Writer> writer_;
};

// The status file's text: JSON, one field a line.
std::string StatusFileText(const status::Facts& facts, const std::string& port, const char* device,
                           size_t queue, long pid, const std::string& time);
