// The server's system services on POSIX.
#include "util/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace os {

void RaiseOpenFileLimit() {
    struct rlimit limit;
    // A soft limit already at the hard one needs nothing. If either call fails, the old limit
    // simply stays in force.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void AcknowledgeNow(std::uintptr_t socket) {
#ifdef TCP_QUICKACK
    // Linux does not keep this option set: the kernel may go back to delaying by itself, so it is
    // asked for anew each time.
    int one = 1;
    setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)socket;
#endif
}

int TakePortAlone(std::uintptr_t socket) {
    int one = 1;
    return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0
               ? 0
               : errno;
}

bool OutOfResources(int e) {
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

bool ParseIPv4(const std::string& text, uint32_t* address) {
    struct in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

}  // namespace os
