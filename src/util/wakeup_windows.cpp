// The wake-up on Windows: an auto-reset event, which the wait that sees it set resets.
#include "util/wakeup.h"

#include "util/win32.h"

namespace os {

Wakeup::Wakeup() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        error_ = win::ErrnoOf(GetLastError());
        return;
    }
    read_ = write_ = reinterpret_cast<Waitable>(event);
}

Wakeup::~Wakeup() {
    if (read_ != -1) CloseHandle(reinterpret_cast<HANDLE>(read_));
}

bool Wakeup::Wake() {
    if (write_ == -1) return true;
    if (SetEvent(reinterpret_cast<HANDLE>(write_))) return true;
    win::FailWithLastError();
    return false;
}

bool Wakeup::Wait(int timeoutMs) {
    return WaitAny(&read_, read_ != -1 ? 1 : 0, timeoutMs) == 0;
}

}  // namespace os
