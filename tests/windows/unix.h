// What the tests under wine need of the Linux machine around them: running a Linux program (wine
// starts an ELF executable named to CreateProcess as a Linux process, without a handle to it), a
// folder on the Linux side that both see (Z: is the Linux root), and waiting for a file to appear
// (on a change notification of its folder, with a generous bound).
#pragma once
#include <windows.h>

#include <string>

namespace wintest {

// A new folder under /tmp, its Linux path.
std::string MakeLinuxDir(const char* prefix);
// The Windows name of a Linux path (Z:\...).
std::string WindowsPath(const std::string& linuxPath);
// Runs command with /bin/sh on the Linux side; it goes on in the background (no handle comes back
// for a Linux process). False when it could not be started.
bool RunUnix(const std::string& command);
// Waits until the file at linuxPath exists and holds a line end, or boundMs pass; its content.
bool WaitForLine(const std::string& linuxPath, int boundMs, std::string* content);
// Waits until the file at linuxPath is gone, or boundMs pass.
bool WaitForGone(const std::string& linuxPath, int boundMs);
std::string ReadFile(const std::string& linuxPath);

}  // namespace wintest
