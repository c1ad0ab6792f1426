// What the tests under wine need of the Linux machine around them: running a Linux program (wine
// starts an ELF executable named to CreateProcess as a Linux process, without a handle to it), a
// folder on the Linux side that both see (Z: is the Linux root), and waiting for a file to appear
// (on a change notification of its folder, with a generous bound).
#pragma once
#include <windows.h>

#include <string>
#include <utility>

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
// Waits until the file at linuxPath holds text, or boundMs pass.
bool WaitForText(const std::string& linuxPath, const std::string& text, int boundMs);
// Waits until the file at linuxPath is gone, or boundMs pass.
bool WaitForGone(const std::string& linuxPath, int boundMs);
std::string ReadFile(const std::string& linuxPath);

// The Linux build's fiscalsim (at program) on a pseudo-terminal behind a link, and the wine
// prefix's COM5 mapped to that link, as a real COM5 is to Windows.
class LinuxController {
public:
    explicit LinuxController(std::string program) : program_(std::move(program)) {}
    ~LinuxController();
    LinuxController(const LinuxController&) = delete;
    LinuxController& operator=(const LinuxController&) = delete;

    bool Available() const;
    // Starts it with options (fiscalsim's), and maps COM5 to it.
    bool Start(const std::string& options);
    // Ends it, and waits until it has: its link gone, its pseudo-terminal closed.
    bool Stop();
    // The folder of its files (its link "line" among them); empty before the first Start.
    const std::string& dir() const { return dir_; }

private:
    std::string program_;
    std::string dir_;
    int runs_ = 0;
    bool running_ = false;
    bool mapped_ = false;
};

}  // namespace wintest
