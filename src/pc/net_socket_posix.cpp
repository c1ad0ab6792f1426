// The TCP connection of a network line on POSIX: a non-blocking socket in the machine's poll().
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/net_socket.h"
#include "util/fileio.h"

namespace pc::detail {
namespace {

using Clock = NetClock;

int MsLeft(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A device server that loses power, or a NAT that forgets the connection, sends no reset: the
// connection would wait for ever. Idle, it is probed after a few seconds of quiet; probes or data
// left unacknowledged for longer than kUnansweredMs end it (an error that the line reports as a
// hang-up), so that a silent line is given up within about 15 s and opened again.
constexpr int kKeepIdleS = 4, kKeepIntervalS = 2, kKeepProbes = 3;
constexpr unsigned kUnansweredMs = 10000;

void KeepWatch(int fd) {
    int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, probes = kKeepProbes;
    unsigned unanswered = kUnansweredMs;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered, sizeof unanswered);
}

os::Fd ConnectOne(const addrinfo* ai, Clock::time_point deadline, int* err) {
    os::Fd fd(
        socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.ok()) {
        *err = errno;
        return fd;
    }
    if (connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            *err = errno;
            return os::Fd();
        }
        pollfd p{fd.get(), POLLOUT, 0};
        int rc = poll(&p, 1, MsLeft(deadline));
        int soError = 0;
        socklen_t len = sizeof soError;
        if (rc <= 0) {
            *err = ETIMEDOUT;
        } else if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ||
                   soError != 0) {
            *err = soError != 0 ? soError : errno;
        }
        if (rc <= 0 || soError != 0) return os::Fd();
    }
    int one = 1;  // a command frame leaves at once, not when the next one fills a segment
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    KeepWatch(fd.get());
    return fd;
}

class PosixConnection final : public NetConnection {
public:
    explicit PosixConnection(os::Fd fd) : fd_(std::move(fd)) {}

    long Send(const uint8_t* bytes, std::size_t n, int* error) override {
        ssize_t w = send(fd_.get(), bytes, n, MSG_NOSIGNAL);  // a peer gone raises no SIGPIPE
        if (w >= 0) return static_cast<long>(w);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        *error = errno;
        return -1;
    }

    bool SendAll(const std::vector<uint8_t>& bytes, Clock::time_point deadline) override {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = send(fd_.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            pollfd p{fd_.get(), POLLOUT, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0) return false;
        }
        return true;
    }

    LineBackend::Input Receive(uint8_t* bytes, std::size_t n, long* count) override {
        long r = static_cast<long>(read(fd_.get(), bytes, n));
        LineBackend::Input in;
        if (r > 0) {
            in.kind = LineBackend::Input::kData;
            *count = r;
        } else if (r == 0) {
            in.kind = LineBackend::Input::kEnd;  // the other end is gone
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            in.kind = LineBackend::Input::kFailed;
            in.error = errno;
        }
        return in;
    }

    bool WaitReadable(Clock::time_point deadline) override {
        pollfd p{fd_.get(), POLLIN, 0};
        return poll(&p, 1, MsLeft(deadline)) > 0;
    }

    // Acknowledge what arrives at once instead of after the kernel's delayed-acknowledgement pause.
    // A device server that coalesces small writes (Nagle's rule, the default of many) holds the
    // controller's answer back until our acknowledgement of its ACK byte comes: without this,
    // some 40 ms each exchange.
    void AcknowledgeAtOnce() override {
        int one = 1;  // the kernel clears it again by itself: set after every read
        setsockopt(fd_.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }

    int PendingError() const override {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
        return err;
    }

    bool LooksClosed() override {
        // A connection the server closed shows as POLLRDHUP, a failed one as POLLERR or POLLHUP.
        pollfd p{fd_.get(), static_cast<short>(POLLIN | POLLRDHUP), 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP));
    }

    void PrepareWait(WaitSet& set, bool input, bool output) override {
        slot_ = set.Add(fd_.get(), (input ? WaitSet::kIn : 0u) | (output ? WaitSet::kOut : 0u));
    }

    LineBackend::Woken Woke(const WaitSet& set) override {
        unsigned seen = set.Seen(slot_);
        slot_ = -1;
        LineBackend::Woken w;
        w.activity = seen & (WaitSet::kIn | WaitSet::kHangUp | WaitSet::kError);
        if ((seen & (WaitSet::kHangUp | WaitSet::kError)) && !(seen & WaitSet::kIn)) {
            w.hungUp = true;
            w.error = PendingError();
        }
        return w;
    }

    std::string ErrorText(int error) const override { return std::strerror(error); }
    bool IsTimeout(int error) const override { return error == ETIMEDOUT; }

private:
    os::Fd fd_;
    int slot_ = -1;  // in the wait being prepared
};

}  // namespace

std::unique_ptr<NetConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          Clock::time_point deadline, std::string* error) {
    const std::string where = host + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (gai != 0) {
        *error = "no se encuentra el servidor " + where + ": " + gai_strerror(gai);
        return nullptr;
    }
    os::Fd fd;
    int err = 0;
    for (addrinfo* ai = list; ai != nullptr && !fd.ok(); ai = ai->ai_next)
        fd = ConnectOne(ai, deadline, &err);
    freeaddrinfo(list);
    if (!fd.ok()) {
        *error = "no se puede conectar con " + where + ": " + std::strerror(err);
        return nullptr;
    }
    return std::make_unique<PosixConnection>(std::move(fd));
}

}  // namespace pc::detail
