// What the execution of commands tells whoever watches it: each journal step once it is on the
// disk, the line failing and answering again, printer conditions and warnings as they come and
// go, and every answer as its record is written, judged. The status facts (status.h) watch it for
// the status file, HTTP mode's status and its page; HTTP mode's job engine watches it for the
// state and the answer of the job under way; the tests watch it to stop the spooler at a step.
#pragma once
#include <string>
#include <vector>

// One answer, as its record was written.
struct RecordedAnswer {
    int record = 0;                    // its number among the records of the file or job, from 1
    char code = 0;                     // the code of the command it answers
    unsigned printer = 0, fiscal = 0;  // its two status words
    std::vector<std::string> fields;   // its result fields, as the controller sent them
    std::string line;                  // the record, without its line end
    // Judged unrecoverable: the messages of its fiscal status (highest bit first), and whether
    // the closing of open documents followed (it is told after that closing).
    bool unrecoverable = false;
    std::vector<std::string> reasons;
    bool documentsClosed = false;
};

class ExecutionObserver {
public:
    virtual ~ExecutionObserver() = default;
    // A line of the journal is on the disk: its step ('F', 'E', 'W', 'C', 'L') and the record
    // it names (0 for none).
    virtual void Journaled(char step, int record);
    // The line fails (why, in the log's words) or answers again.
    virtual void LineState(bool failing, const std::string& why);
    // A printer condition that holds sending back starts or changes (its words), or ends (empty).
    virtual void Condition(const std::string& text);
    // The conditions that do not stop a sale, whenever they change.
    virtual void Warnings(const std::vector<std::string>& warnings);
    // An answer's record is written.
    virtual void Recorded(const RecordedAnswer& answer);
};

// Passes every event on to the observer it is given (none: the events go nowhere). An observer
// that watches only some events derives from it and passes the others on.
class ObserverRelay : public ExecutionObserver {
public:
    explicit ObserverRelay(ExecutionObserver* next = nullptr) : next_(next) {}
    ExecutionObserver* next() const { return next_; }
    void SetNext(ExecutionObserver* next) { next_ = next; }

    void Journaled(char step, int record) override;
    void LineState(bool failing, const std::string& why) override;
    void Condition(const std::string& text) override;
    void Warnings(const std::vector<std::string>& warnings) override;
    void Recorded(const RecordedAnswer& answer) override;

private:
    ExecutionObserver* next_;
};

// While it lives, observer watches before whoever watched relay's events, and passes them on.
class ObserverInFront {
public:
    ObserverInFront(ObserverRelay& relay, ObserverRelay& observer)
        : relay_(relay), before_(relay.next()) {
        observer.SetNext(before_);
        relay.SetNext(&observer);
    }
    ~ObserverInFront() { relay_.SetNext(before_); }
    ObserverInFront(const ObserverInFront&) = delete;
    ObserverInFront& operator=(const ObserverInFront&) = delete;

private:
    ObserverRelay& relay_;
    ExecutionObserver* before_;
};
