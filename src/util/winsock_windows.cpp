/*
 * Starts Winsock once, whichever thread asks first, and sets a connected socket to notice a dead
 * peer within seconds.
 */
#include "util/winsock.h"

#include <ws2tcpip.h>
#include <mstcpip.h>

#include <mutex>

#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace os::win {

void StartWinsock() {
    static std::once_flag once;
    // Threads arriving during the first call wait for it to finish, so none goes on before the
    // start-up has been tried.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void KeepWatch(SOCKET s) {
    // With 4 s of quiet and three probes 2 s apart, a silent peer is given up after about 4 + 3 *
    // 2 = 10 s, in line with the limit for unacknowledged data, which is in seconds.
    constexpr DWORD kKeepIdleMs = 4000, kKeepIntervalMs = 2000, kKeepProbes = 3, kUnansweredS = 10;
    tcp_keepalive keep{};
    keep.onoff = 1;
    keep.keepalivetime = kKeepIdleMs;
    keep.keepaliveinterval = kKeepIntervalMs;
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
    DWORD probes = kKeepProbes, unanswered = kUnansweredS;
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
    setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&unanswered),
               sizeof unanswered);
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace os::win
