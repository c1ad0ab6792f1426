#include "support/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/text.h"

namespace {

// However well a watch works, the condition is looked at again at least this often: a change the
// watch cannot see (a file in a directory made after the wait began) costs a second, not the bound.
constexpr int kLookAtLeastMs = 1000;

// What the file at path holds; nothing when it cannot be read.
std::optional<std::string> Contents(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The watch of one wait, set up before the first look so that no change between the look and the
// watch goes unseen.
class Waiter {
public:
    explicit Waiter(const WakeOn& wake) : wake_(wake) {
        if (wake.kind != WakeOn::Kind::File) return;
        size_t slash = wake.path.rfind('/');
        std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : wake.path.substr(0, slash);
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const uint32_t changes = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                 IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF;
        if (inotify_ >= 0 && inotify_add_watch(inotify_, dir.c_str(), changes) < 0) {
            close(inotify_);
            inotify_ = -1;
        }
    }
    ~Waiter() {
        if (inotify_ >= 0) close(inotify_);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Blocks until the watch says something may have changed, at most ms.
    void Block(int ms) {
        int fd = inotify_;
        if (wake_.kind == WakeOn::Kind::Readable && !ended_) fd = wake_.fd;
        if (fd < 0) {
            poll(nullptr, 0, std::min(ms, wake_.intervalMs));
            return;
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, std::min(ms, kLookAtLeastMs)) <= 0) return;
        if (fd == inotify_) {
            char events[4096];
            while (read(inotify_, events, sizeof events) > 0) {
            }
        } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Readable for ever from now on: the rest of the wait looks at the interval.
            ended_ = true;
        }
    }

private:
    const WakeOn& wake_;
    int inotify_ = -1;
    bool ended_ = false;
};

}  // namespace

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int Deadline::LeftMs() const {
    double left = at_ - NowMs();
    return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
}

WakeOn WakeOn::Interval(int ms) {
    WakeOn w;
    w.intervalMs = std::max(1, ms);
    return w;
}

WakeOn WakeOn::File(std::string path) {
    WakeOn w;
    w.kind = Kind::File;
    w.path = std::move(path);
    return w;
}

WakeOn WakeOn::Readable(int fd) {
    WakeOn w;
    w.kind = Kind::Readable;
    w.fd = fd;
    return w;
}

testing::AssertionResult WaitUntil(const std::function<bool()>& ready, int timeoutMs,
                                   const std::string& reason, const WakeOn& wake,
                                   const std::function<std::string()>& seen) {
    Waiter waiter(wake);
    Deadline deadline(timeoutMs);
    for (;;) {
        if (ready()) return testing::AssertionSuccess();
        int left = deadline.LeftMs();
        if (left == 0) break;
        waiter.Block(left);
    }
    testing::AssertionResult failure = testing::AssertionFailure()
                                       << "waited " << timeoutMs << " ms in vain for " << reason;
    if (seen) failure << "; seen: " << seen();
    return failure;
}

bool ReadWithin(int fd, int ms, std::string* got) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got->append(buf, static_cast<size_t>(n));
    return true;
}

testing::AssertionResult WaitForFile(const std::string& path, int timeoutMs) {
    struct stat st;
    return WaitUntil([&] { return stat(path.c_str(), &st) == 0; }, timeoutMs, path + " to exist",
                     WakeOn::File(path));
}

testing::AssertionResult WaitForFileHolding(const std::string& path, const std::string& text,
                                            int timeoutMs) {
    std::optional<std::string> held;
    return WaitUntil(
        [&] { return (held = Contents(path)) == text; }, timeoutMs,
        path + " to hold \"" + Printable(text) + "\"", WakeOn::File(path),
        [&] { return held ? "\"" + Printable(*held) + "\"" : std::string("no file"); });
}
