// The emulator behind a TCP port on Windows, as a controller behind a serial device server: one
// host at a time, the next accepted once the previous has closed its connection. The listening
// socket's event and the stop event in one WaitForMultipleObjects.
#include <winsock2.h>
#include <ws2tcpip.h>


#include "sim/line_io.h"
#include "sim/sim.h"
#include "util/os.h"
#include "util/win32.h"
#include "util/winsock.h"


namespace sim {

namespace {

// "HOST:PORT" with an IPv6 host in brackets.
std::string HostPort(const sockaddr* sa) {
    // The "?" stands in the result if inet_ntop fails; the IPv6 size is also enough for IPv4 text.
    char host[INET6_ADDRSTRLEN] = "?";
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
}

std::string ErrorText(int error) {
    return os::win::SystemText(static_cast<DWORD>(error));
}

// A listening socket on address; *bound is where it listens. INVALID_SOCKET with *error set.
SOCKET OpenListener(const ListenAddress& address, std::string* bound, std::string* error) {
    // Winsock has to be started before getaddrinfo or any socket call can work.
    os::win::StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Host and port must be numeric, so no name lookup can delay the start.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string name = address.host + " puerto " + address.port;
    int rc = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
    if (rc != 0) {
        *error = "dirección no válida " + name + ": " + ErrorText(rc);
        return INVALID_SOCKET;
    }
    // Only the first address found is used. The handle is not inheritable, so a child process
    // cannot keep the port open.
    SOCKET s = WSASocketW(list->ai_family, list->ai_socktype, list->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // Another program may not take the port while we listen on it.
    BOOL one = TRUE;
    bool ok = s != INVALID_SOCKET &&
              setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                         sizeof one) == 0 &&
              bind(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) == 0 && listen(s, 4) == 0;
    // The error code is taken at once, before freeaddrinfo or closesocket can change it.
    int err = ok ? 0 : WSAGetLastError();
    freeaddrinfo(list);
    sockaddr_storage ss{};
    int len = sizeof ss;
    // Asks the socket for its real address: with port 0 the system picks one, and *bound must show
    // that one.
    if (ok && getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ok = false;
        err = WSAGetLastError();
    }
    if (!ok) {
        if (s != INVALID_SOCKET) closesocket(s);
        *error = "no se puede escuchar en " + name + ": " + ErrorText(err);
        return INVALID_SOCKET;
    }
    *bound = HostPort(reinterpret_cast<sockaddr*>(&ss));
    return s;
}

}  // namespace

// Prepare comes first, and Stop is called if the listener then fails to open. listener_ is set
// before the worker starts because Serve reads it. The worker holds its own copy of options, as it
// outlives this call.
bool Runner::Listen(const Options& options, const ListenAddress& address, std::string* error) {
    if (!Prepare(options, error)) return false;
    std::string bound;
    SOCKET s = OpenListener(address, &bound, error);
    if (s == INVALID_SOCKET) {
        Stop();
        return false;
    }
    listener_ = static_cast<std::intptr_t>(s);
    where_ = (address.wire == Wire::Rfc2217 ? "rfc2217://" : "socket://") + bound;
    thread_ = os::StartWorker([this, options, wire = address.wire] { Serve(options, wire); });
    return true;
}

// Runs on the worker thread, serving one connection at a time until the stop event is set or an
// error ends the loop. Errors that end it are left in threadError_.
void Runner::Serve(const Options& options, Wire wire) {
    auto trace = [&](const std::string& s) {
        if (options.trace) options.trace(s);
    };
    SOCKET listening = static_cast<SOCKET>(listener_);
    WSAEVENT accepting = WSACreateEvent();
    // This also makes the listening socket non-blocking, so accept returns WSAEWOULDBLOCK when a
    // waiting connection has gone, instead of hanging where stop could not be seen.
    WSAEventSelect(listening, accepting, FD_ACCEPT);
    HANDLE handles[2] = {reinterpret_cast<HANDLE>(stop_->source()), accepting};
    for (;;) {
        DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (rc == WAIT_FAILED) {
            threadError_ = "WaitForMultipleObjects: error " + std::to_string(GetLastError());
            break;
        }
        // Stop is tested on its own, so it wins over a connection that arrives at the same time.
        if (WaitForSingleObject(handles[0], 0) == WAIT_OBJECT_0) break;
        WSANETWORKEVENTS events{};
        // Resets the event before accept. Accept then re-arms FD_ACCEPT, so a further pending
        // connection sets the event again; resetting afterwards could lose that signal.
        WSAEnumNetworkEvents(listening, accepting, &events);
        sockaddr_storage peer{};
        int len = sizeof peer;
        SOCKET connection = accept(listening, reinterpret_cast<sockaddr*>(&peer), &len);
        if (connection == INVALID_SOCKET) {
            int e = WSAGetLastError();
            if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET) continue;
            trace("sim     (no se puede aceptar una conexión: " + ErrorText(e) + ")");
            // Pauses for a second before trying again, waiting on the stop event so that stopping
            // is not delayed.
            if (WaitForSingleObject(handles[0], 1000) == WAIT_OBJECT_0) break;
            continue;
        }
        // The accepted socket inherits the listener's event selection: its own is set by the line.
        WSAEventSelect(connection, nullptr, 0);
        SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
        os::win::KeepWatch(connection);
        std::string from = HostPort(reinterpret_cast<sockaddr*>(&peer));
        trace("sim     (conexión de " + from + ")");
        std::string e;
        // Holds the loop for as long as the connection is served; meanwhile other hosts wait in
        // the listen queue. A negative result ends the server, any other lets the next host in.
        int r = emulator_->Run(static_cast<os::Waitable>(connection), stop_->source(), &e, wire);
        closesocket(connection);
        if (r < 0) {
            threadError_ = e;
            break;
        }
        trace("sim     (fin de la conexión de " + from + ")");
    }
    // The listener is detached from the event before the event is closed. The socket itself stays
    // open for CloseListener.
    WSAEventSelect(listening, nullptr, 0);
    WSACloseEvent(accepting);
}

// The -1 marks the listener as closed, so a second call does nothing.
void Runner::CloseListener() {
    if (listener_ != -1) closesocket(static_cast<SOCKET>(listener_));
    listener_ = -1;
}

}  // namespace sim
