// The TCP connection of a network line on Windows: a Winsock socket whose events (data, room to
// write, closed) set an event that the machine's WaitForMultipleObjects watches.
//
// What Linux's TCP options do, here: the watch of util/winsock.h (keep-alive, probes, the time-out
// of unacknowledged data), and each segment acknowledged at once (SIO_TCP_SET_ACK_FREQUENCY 1, in
// place of TCP_QUICKACK after every read).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <cerrno>

#include "pc/net_socket.h"
#include "util/win32.h"
#include "util/winsock.h"


namespace pc::detail {
namespace {

using Clock = NetClock;

// Splits the time left until deadline into select's seconds and microseconds, tv_usec staying
// under a million: 2,500,000 us become 2 s and 500,000 us. A deadline already past gives 0 and 0,
// which makes select look once and return without waiting.
timeval Left(Clock::time_point deadline) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (us < 0) us = 0;
    timeval tv;
    tv.tv_sec = static_cast<long>(us / 1000000);
    tv.tv_usec = static_cast<long>(us % 1000000);
    return tv;
}

// Waits until s is writable (or failed, for a connection in progress) or readable.
bool WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(s, &set);
    FD_SET(s, &failed);
    timeval tv = Left(deadline);
    // Winsock ignores the first argument. It reports a connection attempt that failed in the
    // exception set and not as writable, so without failed a refused connection would wait out the
    // whole deadline.
    int rc = select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &tv);
    // A failure counts as ready too, so the caller has to ask the socket how it went. A time-out
    // (0) and an error of select itself (-1) both give false.
    return rc > 0;
}

// The watch on a line's connection, and each segment acknowledged at once.
void KeepWatch(SOCKET s) {
    os::win::KeepWatch(s);
    DWORD every = 1, returned = 0;
    // The result is ignored: where the system refuses the setting, the connection still works,
    // with acknowledgements at the system's own pace.
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr,
             nullptr);
}

// Tries one address. The socket returned is connected, non-blocking and the caller's to close; on
// failure it is closed here and *err says why. *err must be 0 on entry, because after the wait it
// alone decides between success and failure.
SOCKET ConnectOne(const addrinfo* ai, Clock::time_point deadline, int* err) {
    SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        return s;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        int e = WSAGetLastError();
        // WSAEWOULDBLOCK is how Winsock says that a non-blocking connect is under way, where POSIX
        // says EINPROGRESS.
        if (e != WSAEWOULDBLOCK) {
            *err = e;
            closesocket(s);
            return INVALID_SOCKET;
        }
        // The wait ends alike for success and failure; SO_ERROR tells them apart, 0 meaning
        // connected.
        int soError = 0;
        int len = sizeof soError;
        if (!WaitFor(s, true, deadline)) {
            *err = WSAETIMEDOUT;
        } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) !=
                       0 ||
                   soError != 0) {
            *err = soError != 0 ? soError : WSAGetLastError();
        }
        if (*err != 0) {
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    KeepWatch(s);
    return s;
}

std::string WinsockErrorText(int error) {
    switch (error) {
    case WSAECONNRESET: return "el otro lado cortó la conexión";
    case WSAECONNREFUSED: return "conexión rechazada";
    case WSAETIMEDOUT: return "se agotó el tiempo de espera";
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH: return "no hay ruta hasta el servidor";
    case WSAECONNABORTED: return "la conexión se interrumpió";
    default: break;
    }
    return os::win::SystemText(static_cast<DWORD>(error));
}

class WinsockConnection final : public NetConnection {
public:
    // Takes ownership of a connected socket. One event serves reading, writing and closing, so the
    // machine's wait needs a single handle for each connection.
    explicit WinsockConnection(SOCKET s) : socket_(s), event_(WSACreateEvent()) {
        WSAEventSelect(socket_, event_, FD_READ | FD_WRITE | FD_CLOSE);
    }
    ~WinsockConnection() override {
        // Ends the tie between socket and event before either is closed, so that no network event
        // is signalled on a closed handle.
        WSAEventSelect(socket_, nullptr, 0);
        closesocket(socket_);
        WSACloseEvent(event_);
    }

    long Send(const uint8_t* bytes, std::size_t n, int* error) override {
        int w = send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(n), 0);
        if (w >= 0) return w;
        int e = WSAGetLastError();
        // Nothing was taken, and the caller keeps its bytes. A send refused with WSAEWOULDBLOCK
        // also makes Winsock signal FD_WRITE once there is room, which wakes the machine's wait.
        if (e == WSAEWOULDBLOCK || e == WSAEINTR) return 0;
        *error = e;
        return -1;
    }

    bool SendAll(const std::vector<uint8_t>& bytes, Clock::time_point deadline) override {
        std::size_t off = 0;
        while (off < bytes.size()) {
            int n = send(socket_, reinterpret_cast<const char*>(bytes.data() + off),
                         static_cast<int>(bytes.size() - off), 0);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            // False can come after part of the data has gone: if 6 of 10 bytes were taken and no
            // room appears before deadline, those 6 are already with the system.
            if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
            if (!WaitFor(socket_, true, deadline)) return false;
        }
        return true;
    }

    LineBackend::Input Receive(uint8_t* bytes, std::size_t n, long* count) override {
        int r = recv(socket_, reinterpret_cast<char*>(bytes), static_cast<int>(n), 0);
        LineBackend::Input in;
        if (r > 0) {
            in.kind = LineBackend::Input::kData;
            *count = r;
        } else if (r == 0) {
            in.kind = LineBackend::Input::kEnd;  // the other end is gone
        } else if (int e = WSAGetLastError(); e != WSAEWOULDBLOCK && e != WSAEINTR) {
            in.kind = LineBackend::Input::kFailed;
            in.error = e;
        }
        return in;
    }

    bool WaitReadable(Clock::time_point deadline) override { return WaitFor(socket_, false, deadline); }

    void AcknowledgeAtOnce() override {}  // SIO_TCP_SET_ACK_FREQUENCY, set once when connected

    int PendingError() const override {
        int err = 0;
        int len = sizeof err;
        // Reading SO_ERROR also clears it, so the same error is not reported by a second call.
        if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            return 0;
        return err;
    }

    bool LooksClosed() override {
        // A look that leaves what waits in place: a peek of one byte.
        char b;
        int r = recv(socket_, &b, 1, MSG_PEEK);
        // Bytes still queued ahead of a close count as open, so they can be read before the end is
        // noticed.
        if (r > 0) return false;
        if (r == 0) return true;
        int e = WSAGetLastError();
        return e != WSAEWOULDBLOCK && e != WSAEINTR;
    }

    // input and output only choose the flags given to set; the network events that signal event_
    // stay those chosen in the constructor.
    void PrepareWait(WaitSet& set, bool input, bool output) override {
        slot_ = set.Add(reinterpret_cast<WaitSet::Source>(event_),
                        (input ? WaitSet::kIn : 0u) | (output ? WaitSet::kOut : 0u));
    }

    LineBackend::Woken Woke(const WaitSet& set) override {
        unsigned seen = set.Seen(slot_);
        slot_ = -1;
        LineBackend::Woken w;
        // The event did not fire, so the socket's record of network events is left for a later
        // wait.
        if (seen == 0) return w;
        WSANETWORKEVENTS events{};
        WSAEnumNetworkEvents(socket_, event_, &events);  // also resets the event
        // A read tells what came: data, the end, or the error that closed the connection.
        w.activity = (events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
        return w;
    }

    std::string ErrorText(int error) const override { return WinsockErrorText(error); }
    bool IsTimeout(int error) const override { return error == WSAETIMEDOUT; }

private:
    SOCKET socket_;
    WSAEVENT event_;
    // What set.Add returned, valid from PrepareWait until the next Woke; -1 in between.
    int slot_ = -1;
};

}  // namespace

std::unique_ptr<NetConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          Clock::time_point deadline, std::string* error) {
    // Comes first because getaddrinfo and the socket calls fail until Winsock has been started.
    os::win::StartWinsock();
    const std::string where = host + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (gai != 0) {
        *error = "no se encuentra el servidor " + where + ": " +
                 os::win::Narrow(gai_strerrorW(gai));
        return nullptr;
    }
    SOCKET s = INVALID_SOCKET;
    int err = 0;
    // Addresses are tried in the resolver's order until one connects. They share one deadline, so
    // a slow one leaves less time for the next, and the message reports the error of the last one
    // tried.
    for (addrinfo* ai = list; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        // Cleared for each address: an error left by the previous one would make ConnectOne close
        // a socket that had just connected.
        err = 0;
        s = ConnectOne(ai, deadline, &err);
    }
    freeaddrinfo(list);
    if (s == INVALID_SOCKET) {
        *error = "no se puede conectar con " + where + ": " + WinsockErrorText(err);
        return nullptr;
    }
    return std::make_unique<WinsockConnection>(s);
}

}  // namespace pc::detail
