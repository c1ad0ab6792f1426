#include "pc/fd_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pc::detail {

long FdLine::Write(const uint8_t* bytes, std::size_t n, int* error) {
    ssize_t w = socket_ ? send(fd_, bytes, n, MSG_NOSIGNAL) : write(fd_, bytes, n);
    if (w >= 0) return static_cast<long>(w);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *error = errno;
    return -1;
}

long FdLine::ReadSome(uint8_t* bytes, std::size_t n) {
    return static_cast<long>(read(fd_, bytes, n));
}

LineBackend::Input FdLine::Classify(long n) {
    Input in;
    if (n > 0) {
        in.kind = Input::kData;
    } else if (n == 0) {
        in.kind = Input::kEnd;  // the other end is gone
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        in.kind = Input::kFailed;
        in.error = errno;
    }
    return in;
}

bool FdLine::LooksHungUp(int* error) {
    // A tty reports a hang-up as POLLHUP (or POLLERR), with POLLIN as well when a read would end
    // at once; a connection the server closed, as POLLRDHUP. Nothing is read: waiting input stays
    // where it is, for the next exchange.
    pollfd p{fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLRDHUP))) return false;
    *error = HangUpError();
    return true;
}

void FdLine::PrepareWait(WaitSet& set, bool input, bool output) {
    slot_ = set.Add(fd_, (input ? WaitSet::kIn : 0u) | (output ? WaitSet::kOut : 0u));
}

LineBackend::Woken FdLine::Woke(const WaitSet& set) {
    unsigned seen = set.Seen(slot_);
    slot_ = -1;
    Woken w;
    w.activity = seen & (WaitSet::kIn | WaitSet::kHangUp | WaitSet::kError);
    if ((seen & (WaitSet::kHangUp | WaitSet::kError)) && !(seen & WaitSet::kIn)) {
        w.hungUp = true;
        w.error = HangUpError();
    }
    return w;
}

}  // namespace pc::detail
