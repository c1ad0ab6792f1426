// The machine's wait on POSIX: one poll() over the lines' descriptors and the signal wake-up.
#include <poll.h>
#include <unistd.h>

#include "pc/wait.h"
#include "util/os.h"

namespace pc::detail {

void WaitSet::AddSignalWake() {
    signalSlot_ = Add(os::SignalWakeFd(), kIn);
}

int WaitSet::Wait(int timeoutMs) {
    pollfd set[kMaxSources];
    for (int i = 0; i < count_; ++i) {
        short events = 0;
        if (entries_[i].wanted & kIn) events |= POLLIN;
        if (entries_[i].wanted & kOut) events |= POLLOUT;
        set[i] = pollfd{static_cast<int>(entries_[i].source), events, 0};
    }
    int rc = poll(set, static_cast<nfds_t>(count_), timeoutMs);
    for (int i = 0; i < count_; ++i) {
        short r = rc > 0 ? set[i].revents : 0;
        unsigned seen = 0;
        if (r & (POLLIN | POLLPRI)) seen |= kIn;
        if (r & POLLOUT) seen |= kOut;
        if (r & POLLHUP) seen |= kHangUp;
        if (r & (POLLERR | POLLNVAL)) seen |= kError;
        entries_[i].seen = seen;
    }
    if (Seen(signalSlot_) != 0) {
        os::ExitIfSignalled();
        char drain[64];  // reached only while the exit hooks run: do not wake again for it
        while (read(static_cast<int>(entries_[signalSlot_].source), drain, sizeof drain) > 0) {
        }
    }
    return rc;
}

}  // namespace pc::detail
