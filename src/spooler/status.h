// What the spooler knows right now of its controller and its line, for whoever shows it: HTTP
// mode's status and page, the status file of the answer directory. It watches the execution of
// commands (the line, printer conditions, warnings); the modes add what only they know (the last
// error, the controller's family). Written from the program's thread, read from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "spooler/observer.h"

namespace status {

struct Facts {
    std::string family, model;  // empty until known
    long speed = 0;             // 0 until the port is open
    bool lineFailing = false;   // the controller does not answer, or its device is gone
    std::string condition;      // a printer condition that stops sending, as the log gives it
    std::vector<std::string> warnings;  // conditions that do not stop a sale, as the log gives them
    std::string lastError, lastErrorTime;  // the last failure and its local time, or empty
    uint64_t version = 0;                  // grows with every change
};

class Board : public ExecutionObserver {
public:
    Facts Snapshot() const;

    // The line fails (why: the log's words; null for the usual words) or answers again (why
    // ignored). A failure is also the last error.
    void SetLineFailing(bool failing, const char* why);
    // A printer condition starts (its text) or clears (empty).
    void SetCondition(const std::string& text);
    // The warnings of the last answer (empty: none).
    void SetWarnings(const std::vector<std::string>& warnings);
    // A failure that is not the line's (a refused command, an answer that cannot be placed).
    void SetLastError(const std::string& text);
    void SetController(const std::string& family, const std::string& model, long speed);
    // Called on the changing thread after every change (null: nobody).
    void SetListener(std::function<void()> listener);

    // What the execution of commands tells.
    void LineState(bool failing, const std::string& why) override;
    void Condition(const std::string& text) override;
    void Warnings(const std::vector<std::string>& warnings) override;

private:
    template <class F>
    void Change(F change);
    mutable std::mutex mu_;
    Facts current_;
    std::function<void()> listener_;
};

}  // namespace status
