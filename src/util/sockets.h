// What a server of many TCP connections needs of the system beside Boost.Asio: the limit of open
// descriptors, the acknowledgement sent at once, which failures of accept() pass once resources
// are given back, and IPv4 addresses read. sockets_posix.cpp and sockets_windows.cpp (Winsock).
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
// A dotted IPv4 address ("127.0.0.1", nothing else) in host order.
bool ParseIPv4(const std::string& text, uint32_t* address);

}  // namespace os
