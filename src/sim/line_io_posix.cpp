// The emulator's line on POSIX: a descriptor (a pseudo-terminal's master, a socket) in ppoll().
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/line_io.h"
#include "util/baud.h"

namespace sim {

// The pipe that wakes a wait: a_ is the end a wait polls, b_ the end Raise() writes to. If pipe2
// fails, both stay -1, which ok() reports and the other methods test for.
WakeSignal::WakeSignal() {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        a_ = p[0];
        b_ = p[1];
    }
}

WakeSignal::~WakeSignal() {
    if (a_ >= 0) close(static_cast<int>(a_));
    if (b_ >= 0) close(static_cast<int>(b_));
}

// The byte stays in the pipe until Clear(), so a signal raised before the wait begins still wakes
// it. The result of the write can be ignored: it fails with a full pipe, and a full pipe is
// readable already.
void WakeSignal::Raise() {
    if (b_ >= 0) {
        char c = 1;
        ssize_t r = write(static_cast<int>(b_), &c, 1);
        (void)r;
    }
}

void WakeSignal::Clear() {
    char b[64];
    // Several raises count as one, so the pipe is emptied. This ends only because the pipe is
    // non-blocking: read gives -1 once nothing is left.
    while (a_ >= 0 && read(static_cast<int>(a_), b, sizeof b) > 0) {
    }
}

bool WakeSignal::ok() const {
    return a_ >= 0;
}

os::Waitable WakeSignal::source() const {
    return a_;
}

LineIo::~LineIo() = default;

void LineIo::Attach(os::Waitable line) {
    int fd = static_cast<int>(line);
    line_ = fd;
    tty_ = isatty(fd) != 0;
    struct stat st;
    // Decides between send and write in Write(), and how Read() and Write() interpret an error.
    socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

long LineIo::HostSpeed(long fallback) const {
    if (!tty_) return fallback;
    struct termios t;
    if (tcgetattr(static_cast<int>(line_), &t) != 0) return fallback;
    // An input speed of 0 means "the same as the output speed", so the output speed is asked then.
    return baud::SpeedOf(cfgetispeed(&t) ? cfgetispeed(&t) : cfgetospeed(&t));
}

long LineIo::Write(const char* bytes, std::size_t n, Result* result, std::string* error) {
    int fd = static_cast<int>(line_);
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and by default end
    // the process; with it, errno tells.
    ssize_t w = socket_ ? send(fd, bytes, n, MSG_NOSIGNAL) : write(fd, bytes, n);
    if (w >= 0) {
        *result = Result::kDone;
        return static_cast<long>(w);
    }
    // The order matters: "try again" is sorted out first, then any other socket error ends the
    // connection, so EIO is considered for non-sockets alone.
    if (errno == EAGAIN || errno == EINTR)
        *result = Result::kAgain;
    else if (socket_)  // reset, closed, timed out
        *result = Result::kGone;
    else if (errno == EIO)  // nobody holds the terminal's other side
        *result = Result::kHungUp;
    else {
        *result = Result::kFailed;
        *error = std::strerror(errno);
    }
    return -1;
}

long LineIo::Read(uint8_t* bytes, std::size_t n, Result* result, std::string* error) {
    ssize_t r = read(static_cast<int>(line_), bytes, n);
    if (r > 0) {
        *result = Result::kDone;
        return static_cast<long>(r);
    }
    if (r == 0)
        *result = tty_ ? Result::kHungUp : Result::kEnd;  // the peer of a socket or pipe went away
    else if (errno == EAGAIN || errno == EINTR)
        *result = Result::kAgain;
    else if (socket_)
        *result = Result::kGone;  // reset or timed out: the next host may come
    else if (errno == EIO)
        *result = Result::kHungUp;
    else {
        *result = Result::kFailed;
        *error = std::strerror(errno);
    }
    return 0;
}

bool LineIo::Wait(os::Waitable stop, WakeSignal& wake, bool hungUp, bool output,
                  std::chrono::nanoseconds timeout, Ready* ready, std::string* error) {
    struct timespec ts, *limit = nullptr;
    // 1'500'000'000 ns becomes 1 s and 500'000'000 ns. A negative timeout leaves limit null, and
    // ppoll then waits without end.
    if (timeout.count() >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
        limit = &ts;
    }
    struct pollfd p[3];
    p[0] = {static_cast<int>(stop), POLLIN, 0};
    p[1] = {static_cast<int>(wake.source()), POLLIN, 0};
    p[2] = {static_cast<int>(line_), static_cast<short>(hungUp ? 0 : POLLIN), 0};
    if (output && !hungUp) p[2].events |= POLLOUT;
    *ready = Ready{};
    int r = ppoll(p, 3, limit, nullptr);
    if (r < 0) {
        // A signal is no failure: the caller sees nothing ready, goes round its loop and works out
        // the timeout afresh.
        if (errno == EINTR) return true;
        *error = std::string("ppoll: ") + std::strerror(errno);
        return false;
    }
    ready->stop = p[0].revents != 0;
    ready->wake = (p[1].revents & POLLIN) != 0;
    // A hang-up or an error counts as input so that the Read() that follows finds out which it
    // was. Room to write sets no flag; the return alone lets the caller try its output again.
    ready->input = (p[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return true;
}

}  // namespace sim
