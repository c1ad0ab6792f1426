// The server's system services on Windows (Winsock). Windows has no per-process limit of sockets
// to raise, and no way to ask for an acknowledgement at once on one socket (its delayed
// acknowledgement is a setting of the machine's).
#include "util/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace os {

void RaiseOpenFileLimit() {}

void AcknowledgeNow(std::uintptr_t) {}

int TakePortAlone(std::uintptr_t socket) {
    BOOL one = TRUE;
    return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&one), sizeof one) == 0
               ? 0
               : WSAGetLastError();
}

bool OutOfResources(int e) {
    return e == WSAEMFILE || e == WSAENOBUFS || e == ERROR_NOT_ENOUGH_MEMORY ||
           e == ERROR_OUTOFMEMORY;
}

bool ParseIPv4(const std::string& text, uint32_t* address) {
    // inet_pton's strict form, as on POSIX: four decimal parts, nothing around them.
    IN_ADDR a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *address = ntohl(a.S_un.S_addr);
    return true;
}

}  // namespace os
