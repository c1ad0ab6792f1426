/*
 * Gives each event an empty default, so an observer overrides only what it watches, while a relay
 * forwards synchronously to the next observer in line.
 */
#include "spooler/observer.h"

void ExecutionObserver::Journaled(char, int) {}
void ExecutionObserver::LineState(bool, const std::string&) {}
void ExecutionObserver::Condition(const std::string&) {}
void ExecutionObserver::Warnings(const std::vector<std::string>&) {}
void ExecutionObserver::Recorded(const RecordedAnswer&) {}

// An override in a derived class must call this one, or the observers behind it miss the step.
void ObserverRelay::Journaled(char step, int record) {
    if (next_ != nullptr) next_->Journaled(step, record);
}

void ObserverRelay::LineState(bool failing, const std::string& why) {
    if (next_ != nullptr) next_->LineState(failing, why);
}

void ObserverRelay::Condition(const std::string& text) {
    if (next_ != nullptr) next_->Condition(text);
}

void ObserverRelay::Warnings(const std::vector<std::string>& warnings) {
    if (next_ != nullptr) next_->Warnings(warnings);
}

void ObserverRelay::Recorded(const RecordedAnswer& answer) {
    // The same object travels down the chain by reference, uncopied.
    if (next_ != nullptr) next_->Recorded(answer);
}
