// What the Windows parts that speak TCP share (included by *_windows.cpp files only): Winsock
// started once per process, and the watch kept on a connection, in Windows' own settings where
// Linux has TCP options: keep-alive probes after 4 s of quiet, 2 s apart, through
// SIO_KEEPALIVE_VALS, three of them unanswered ending the connection (TCP_KEEPCNT, Windows 10 1703
// on; before it Windows sends ten), data left unacknowledged ending it after 10 s (TCP_MAXRT in
// place of TCP_USER_TIMEOUT), and small writes sent at once (TCP_NODELAY). An option the system
// lacks is left at its default.
#pragma once
#include <winsock2.h>

namespace os::win {

// WSAStartup once, before the first socket of the process.
void StartWinsock();
// The settings above on a connected socket.
void KeepWatch(SOCKET s);

}  // namespace os::win
