// A wake-up that one thread gives and another waits for: never lost (one given before the wait
// ends it at once), never piling up (many given meanwhile are one), and never blocking the giver.
// The wait also ends the program when an ending signal comes, as os::WaitAny does.
// wakeup_posix.cpp (a non-blocking pipe) and wakeup_windows.cpp (an auto-reset event).
#pragma once

#include "util/os.h"

namespace os {

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // errno of its making when it could not be made (it then never wakes anyone), else 0.
    int error() const { return error_; }
    // From any thread. False with errno set when the wake-up could not be given.
    bool Wake();
    // Until woken or timeoutMs pass (-1: no limit); true when woken.
    bool Wait(int timeoutMs);

private:
    Waitable read_ = -1;  // what the wait watches
    Waitable write_ = -1;
    int error_ = 0;
};

}  // namespace os
