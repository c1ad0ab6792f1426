/*
 * Runs one thread that owns the listening socket and the links and copies bytes between the two
 * ends of each link. Calls that change these go through Do, which queues a closure, wakes the
 * thread through a pipe and waits for Serve to run it, so links_, listen_ and silent_ need no
 * lock. The mutex guards what crosses threads: the command queue, its counters and the accept
 * times. A link is born from an accepted connection or OpenPty, and losing either side closes
 * both.
 */
#include "support/line_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

struct LineRelay::Link {
    int down = -1;        // the program's side: an accepted connection or a pty's master
    int up = -1;          // the connection to the emulator
    int keptSlave = -1;   // a pty's slave held open, so that its master never reads as hung up
    bool dead = false;    // open when a silence began: never carries anything again
    bool closed = false;
};

namespace {

double MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int ConnectUpstream(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// socket: send() without SIGPIPE for a peer that went away; else a pty's master.
bool WriteAll(int fd, bool socket, const char* bytes, std::size_t n) {
    // One call may take only part of the bytes, so the rest is offered again until none is left.
    while (n > 0) {
        ssize_t w = socket ? send(fd, bytes, n, MSG_NOSIGNAL) : write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

LineRelay::LineRelay(int upstreamPort) : upstreamPort_(upstreamPort) {
    // Non-blocking at both ends: Serve drains the pipe until a read fails, and Do writes to it
    // while holding the mutex, where blocking would stall the thread.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
}

LineRelay::~LineRelay() {
    // The descriptors are closed on the thread that polls them. Serve returns once the batch that
    // set stop_ is done, and the wake pipe must outlive it, so it is closed after the join.
    Do([this] {
        for (auto& link : links_) CloseLink(*link);
        links_.clear();
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
        stop_ = true;
    });
    if (thread_.joinable()) thread_.join();
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

void LineRelay::Do(std::function<void()> command) {
    std::unique_lock<std::mutex> lock(m_);
    commands_.push_back(std::move(command));
    // A ticket: with two commands posted before, this one gets 3 and waits until done_ reaches 3.
    // The wait releases the mutex, which Serve needs to fetch the queue. A command must not call
    // Do itself, as it would wait for its own thread.
    std::size_t mine = ++posted_;
    char c = 1;
    if (write(wake_[1], &c, 1) < 0) {
        // The pipe is full of wake-ups already: the thread is on its way.
    }
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ >= mine; });
}

void LineRelay::CloseLink(Link& link) {
    for (int* fd : {&link.down, &link.up, &link.keptSlave}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // Only marks the link: Serve may still be walking links_ and erases closed ones after its
    // loop.
    link.closed = true;
}

bool LineRelay::Listen(int port) {
    bool ok = false;
    Do([&] {
        if (listen_ >= 0) close(listen_);
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) return;
        int one = 1;
        // Lets the same port be bound again after Drop while old connections linger in TIME_WAIT.
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(listen_);
            listen_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
        ok = true;
    });
    return ok;
}

std::string LineRelay::OpenPty() {
    std::string path;
    Do([&] {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) return;
        int slave = -1;
        if (grantpt(master) == 0 && unlockpt(master) == 0)
            slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int up = slave >= 0 ? ConnectUpstream(upstreamPort_) : -1;
        if (up < 0) {
            if (slave >= 0) close(slave);
            close(master);
            return;
        }
        termios t{};  // raw until the program sets it: nothing echoed back to the emulator
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        path = ptsname(master);
        auto link = std::make_unique<Link>();
        link->down = master;
        link->up = up;
        link->keptSlave = slave;
        links_.push_back(std::move(link));
    });
    return path;
}

void LineRelay::Drop() {
    Do([this] {
        for (auto& link : links_) CloseLink(*link);
        links_.clear();
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
    });
}

void LineRelay::SetSilent(bool silent) {
    Do([this, silent] {
        // Only the change into silence marks links. Repeating SetSilent(true) spares connections
        // accepted since, which are to carry bytes later.
        if (silent && !silent_)
            for (auto& link : links_) link->dead = true;
        silent_ = silent;
    });
}

std::vector<double> LineRelay::Accepted() const {
    std::lock_guard<std::mutex> lock(m_);
    return accepted_;
}

bool LineRelay::WaitAccepted(std::size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_);
    // The count runs from construction and Drop does not reset it, so n includes connections made
    // before the call.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return accepted_.size() >= n; });
}

void LineRelay::Serve() {
    for (;;) {
        // Rebuilt every round, as links come and go. Entry 0 is the wake pipe, entry 1 the
        // listener if there is one, then two entries per link, down before up; first is therefore
        // 1 or 2.
        std::vector<pollfd> set{{wake_[0], POLLIN, 0}};
        if (listen_ >= 0) set.push_back({listen_, POLLIN, 0});
        std::size_t first = set.size();
        for (auto& link : links_) {
            set.push_back({link->down, POLLIN, 0});
            set.push_back({link->up, POLLIN, 0});
        }
        if (poll(set.data(), set.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (set[0].revents) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
            std::vector<std::function<void()>> commands;
            {
                std::lock_guard<std::mutex> lock(m_);
                commands.swap(commands_);
            }
            // Run without the mutex, and counted in done_ only afterwards, so that a caller
            // released from Do finds its command's effect complete.
            for (auto& command : commands) command();
            {
                std::lock_guard<std::mutex> lock(m_);
                done_ += commands.size();
            }
            cv_.notify_all();
            if (stop_) return;
            continue;  // the links may have changed: look again
        }
        if (first == 2 && set[1].revents) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto link = std::make_unique<Link>();
                link->down = fd;
                link->up = ConnectUpstream(upstreamPort_);
                if (link->up < 0) CloseLink(*link);  // the device server cannot reach the device
                links_.push_back(std::move(link));
                {
                    std::lock_guard<std::mutex> lock(m_);
                    accepted_.push_back(MonotonicMs());
                }
                cv_.notify_all();
            }
        }
        // With first at 2, i = 2 means links_[1], polled as entries 4 and 5. A link accepted in
        // this round sits at the end of links_ without entries, so the bound on set.size() leaves
        // it for the next round.
        for (std::size_t i = 0; i + first < set.size(); i += 2) {
            Link& link = *links_[i / 2];
            for (int side = 0; side < 2 && !link.closed; ++side) {
                if (!set[first + i + side].revents) continue;
                int from = side == 0 ? link.down : link.up;
                int to = side == 0 ? link.up : link.down;
                // The emulator's side is a socket; the program's side is one too unless a kept
                // slave marks it as a pty.
                bool toSocket = side == 0 || link.keptSlave < 0;
                char buffer[4096];
                // Read even in silence, so that senders do not block on full buffers and a closed
                // side is still noticed.
                ssize_t n = read(from, buffer, sizeof buffer);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    CloseLink(link);  // one side went away: so does the other
                } else if (!silent_ && !link.dead &&
                           !WriteAll(to, toSocket, buffer, static_cast<std::size_t>(n))) {
                    CloseLink(link);
                }
            }
        }
        // Erased only now: doing it inside the loop would shift the links against their poll
        // entries.
        links_.erase(std::remove_if(links_.begin(), links_.end(),
                                    [](const auto& link) { return link->closed; }),
                     links_.end());
    }
}
