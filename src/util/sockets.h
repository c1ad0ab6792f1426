// What a server of many TCP connections needs of the system beside Boost.Asio: the limit of open
// descriptors, a port of its own, the acknowledgement sent at once, which failures of accept()
// pass once resources are given back, and IPv4 addresses read. sockets_posix.cpp and sockets_windows.cpp (Winsock).
#pragma once
#include <cstdint>
#include <string>

namespace os {

// Every connection is a descriptor: takes all the process may have (POSIX; Windows has no such
// limit on sockets).
void RaiseOpenFileLimit();
// The client's body may be held back until its headers are acknowledged (a client that writes
// them apart, under Nagle's rule); on a kept connection the system would wait up to 40 ms to send
// that acknowledgement with the reply. It goes now where the system lets a program ask (Linux's
// TCP_QUICKACK); elsewhere nothing. socket: the socket's native handle.
void AcknowledgeNow(std::uintptr_t socket);
// Whether a failure of accept() (the system's error code, as Boost.Asio reports it) comes from
// descriptors, buffers or memory run out, and passes once they are given back.
bool OutOfResources(int systemError);
// A listening socket's port is its own: another program cannot listen on it meanwhile, while a
// port left in TIME_WAIT by an earlier run is taken again (SO_REUSEADDR on POSIX; on Windows,
// where SO_REUSEADDR would let a second program take a port one listens on,
// SO_EXCLUSIVEADDRUSE). Before the bind. 0, or the system's error code.
int TakePortAlone(std::uintptr_t socket);
// A dotted IPv4 address ("127.0.0.1", nothing else) in host order.
bool ParseIPv4(const std::string& text, uint32_t* address);

}  // namespace os
