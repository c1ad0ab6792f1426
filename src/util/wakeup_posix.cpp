// The wake-up on POSIX: a pipe whose read end the wait watches; a full pipe holds a wake-up already.
#include "util/wakeup.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace os {

Wakeup::Wakeup() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = errno;
        return;
    }
    read_ = fds[0];
    write_ = fds[1];
}

Wakeup::~Wakeup() {
    if (read_ >= 0) close(static_cast<int>(read_));
    if (write_ >= 0) close(static_cast<int>(write_));
}

bool Wakeup::Wake() {
    const char byte = 1;
    if (write_ < 0) return true;
    return write(static_cast<int>(write_), &byte, 1) == 1 || errno == EAGAIN;
}

bool Wakeup::Wait(int timeoutMs) {
    int fd = static_cast<int>(read_);
    bool woken = WaitReadable(&fd, read_ >= 0 ? 1 : 0, timeoutMs) == 0;
    char buf[64];
    while (read_ >= 0 && read(fd, buf, sizeof buf) > 0) {
        // Every wake-up that came meanwhile is one.
    }
    return woken;
}

}  // namespace os
