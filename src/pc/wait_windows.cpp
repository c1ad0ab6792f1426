// The machine's wait on Windows: one WaitForMultipleObjects over the lines' waitable handles (each
// a manual-reset event or a handle that stays signalled while what it stands for holds, so that
// looking at it after the wait takes nothing) and the ending events' wake-up.
#include "pc/wait.h"
#include "util/os.h"
#include "util/win32.h"

namespace pc::detail {

void WaitSet::AddSignalWake() {
    signalSlot_ = Add(os::SignalWake(), kIn);
}

int WaitSet::Wait(int timeoutMs) {
    HANDLE handles[kMaxSources];
    for (int i = 0; i < count_; ++i) handles[i] = reinterpret_cast<HANDLE>(entries_[i].source);
    DWORD rc = count_ == 0 ? (Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)),
                              WAIT_TIMEOUT)
                           : WaitForMultipleObjects(static_cast<DWORD>(count_), handles, FALSE,
                                                    timeoutMs < 0 ? INFINITE
                                                                  : static_cast<DWORD>(timeoutMs));
    if (rc == WAIT_FAILED) {
        for (int i = 0; i < count_; ++i) entries_[i].seen = 0;
        return -1;
    }
    // The wait names the first handle that is signalled; the others are looked at one by one.
    int ready = 0;
    for (int i = 0; i < count_; ++i) {
        bool signalled = rc != WAIT_TIMEOUT && WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
        entries_[i].seen = signalled ? entries_[i].wanted : 0;
        if (signalled) ++ready;
    }
    if (Seen(signalSlot_) != 0) {
        os::ExitIfSignalled();
        // Reached only while the exit hooks run: do not wake again for it.
        ResetEvent(handles[signalSlot_]);
    }
    return ready;
}

}  // namespace pc::detail
