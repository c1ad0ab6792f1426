// The emulator behind a TCP port, as a controller behind a serial device server: one host at a
// time, the next accepted once the previous has closed its connection. POSIX: poll() on the
// listening socket and the stop signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/line_io.h"
#include "sim/sim.h"
#include "util/fileio.h"
#include "util/os.h"

namespace sim {

namespace {

// "HOST:PORT" with an IPv6 host in brackets.
std::string HostPort(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

// A listening socket on address, non-blocking; *bound is where it listens. None with *error set.
os::Fd OpenListener(const ListenAddress& address, std::string* bound, std::string* error) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    std::string name = address.host + " puerto " + address.port;
    int rc = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
    if (rc != 0) {
        *error = "dirección no válida " + name + ": " + gai_strerror(rc);
        return os::Fd();
    }
    os::Fd fd(socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     list->ai_protocol));
    int one = 1;
    bool ok = fd.ok() && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              bind(fd.get(), list->ai_addr, list->ai_addrlen) == 0 && listen(fd.get(), 4) == 0;
    freeaddrinfo(list);
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (ok) ok = getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    if (!ok) {
        *error = "no se puede escuchar en " + name + ": " + std::strerror(errno);
        return os::Fd();
    }
    *bound = HostPort(reinterpret_cast<sockaddr*>(&ss));
    return fd;
}

}  // namespace

bool Runner::Listen(const Options& options, const ListenAddress& address, std::string* error) {
    if (!Prepare(options, error)) return false;
    std::string bound;
    os::Fd listening = OpenListener(address, &bound, error);
    if (!listening.ok()) {
        Stop();
        return false;
    }
    listener_ = listening.Release();
    where_ = (address.wire == Wire::Rfc2217 ? "rfc2217://" : "socket://") + bound;
    thread_ = os::StartWorker([this, options, wire = address.wire] { Serve(options, wire); });
    return true;
}

void Runner::Serve(const Options& options, Wire wire) {
    auto trace = [&](const std::string& s) {
        if (options.trace) options.trace(s);
    };
    for (;;) {
        const int stop = static_cast<int>(stop_->source()), listening = static_cast<int>(listener_);
        struct pollfd p[2] = {{stop, POLLIN, 0}, {listening, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            threadError_ = std::string("poll: ") + std::strerror(errno);
            return;
        }
        if (p[0].revents) return;
        struct sockaddr_storage peer {};
        socklen_t len = sizeof peer;
        os::Fd connection(
            accept4(listening, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
        const int fd = connection.get();
        if (!connection.ok()) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: try again in a while rather than at once.
            trace(std::string("sim     (no se puede aceptar una conexión: ") +
                  std::strerror(errno) + ")");
            struct pollfd stopped = {stop, POLLIN, 0};
            if (poll(&stopped, 1, 1000) > 0) return;
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a byte goes when it is due
        // A host whose network went away without a word would hold the line for ever, and the next
        // connection (the same host, back) would never be served: an idle connection is probed
        // after 4 s of quiet and dropped when three probes 2 s apart go unanswered, and one whose
        // answer has gone unacknowledged for 10 s is dropped too.
        int idle = 4, interval = 2, probes = 3;
        unsigned unanswered = 10000;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered, sizeof unanswered);
        std::string from = HostPort(reinterpret_cast<sockaddr*>(&peer));
        trace("sim     (conexión de " + from + ")");
        std::string e;
        int r = emulator_->Run(fd, stop_->source(), &e, wire);
        connection.Reset();
        if (r < 0) {
            threadError_ = e;
            return;
        }
        trace("sim     (fin de la conexión de " + from + ")");
    }
}

void Runner::CloseListener() {
    if (listener_ >= 0) close(static_cast<int>(listener_));
    listener_ = -1;
}

}  // namespace sim
