#include "unix.h"

#include <fstream>
#include <sstream>

namespace wintest {

namespace {

// Waits until ready() holds, or boundMs pass, waking at every change in the folder of path. The
// folder's notification is made before the first look and renewed before every later one, so
// that a change between a look and the wait is never missed (the wait would last its bound).
template <class Ready>
bool WaitUntil(const std::string& linuxPath, int boundMs, Ready ready) {
    std::string dir = WindowsPath(linuxPath.substr(0, linuxPath.rfind('/')));
    HANDLE change = FindFirstChangeNotificationA(
        dir.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(boundMs);
    bool done;
    for (;;) {
        if ((done = ready())) break;
        ULONGLONG now = GetTickCount64();
        if (now >= end) break;
        DWORD left = static_cast<DWORD>(end - now);
        if (change == INVALID_HANDLE_VALUE) {
            Sleep(left < 100 ? left : 100);  // the folder cannot be watched: look again later
        } else if (WaitForSingleObject(change, left) == WAIT_OBJECT_0) {
            FindNextChangeNotification(change);
        }
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    return done;
}

}  // namespace

std::string MakeLinuxDir(const char* prefix) {
    char name[MAX_PATH];
    for (int i = 0;; ++i) {
        snprintf(name, sizeof name, "/tmp/%s-%lu-%d", prefix, GetCurrentProcessId(), i);
        if (CreateDirectoryA(WindowsPath(name).c_str(), nullptr)) return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    }
}

std::string WindowsPath(const std::string& linuxPath) {
    std::string out = "Z:" + linuxPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

bool RunUnix(const std::string& command) {
    std::string line = "Z:\\bin\\sh -c \"" + command + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    return true;
}

std::string ReadFile(const std::string& linuxPath) {
    std::ifstream in(WindowsPath(linuxPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitForLine(const std::string& linuxPath, int boundMs, std::string* content) {
    return WaitUntil(linuxPath, boundMs, [&] {
        *content = ReadFile(linuxPath);
        return content->find('\n') != std::string::npos;
    });
}

bool WaitForText(const std::string& linuxPath, const std::string& text, int boundMs) {
    return WaitUntil(linuxPath, boundMs,
                     [&] { return ReadFile(linuxPath).find(text) != std::string::npos; });
}

bool WaitForGone(const std::string& linuxPath, int boundMs) {
    return WaitUntil(linuxPath, boundMs, [&] {
        return GetFileAttributesA(WindowsPath(linuxPath).c_str()) == INVALID_FILE_ATTRIBUTES;
    });
}

LinuxController::~LinuxController() {
    if (!dir_.empty()) {
        Stop();
        RunUnix("rm -rf " + dir_ + " $WINEPREFIX/dosdevices/com5");
    }
}

bool LinuxController::Available() const {
    return GetFileAttributesA(WindowsPath(program_).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool LinuxController::Start(const std::string& options) {
    if (dir_.empty()) dir_ = MakeLinuxDir("ft-com5");
    std::string run = dir_ + "/" + std::to_string(++runs_);
    // Its link is the same path every run: COM5 keeps pointing at it. The shell around it says
    // when it has ended (its pseudo-terminal closed with it), in a file of the run's own.
    if (!RunUnix(program_ + " " + options + " -e " + dir_ + "/line >" + run + ".out 2>" + dir_ +
                 "/err & echo $! >" + run + ".pid; wait $!; echo $? >" + run + ".ended"))
        return false;
    std::string first;
    if (!WaitForLine(run + ".out", 30000, &first)) return false;
    running_ = true;
    if (mapped_) return true;
    mapped_ = RunUnix("ln -sfn " + dir_ + "/line $WINEPREFIX/dosdevices/com5 && echo ok >" + dir_ +
                      "/mapped");
    std::string ok;
    return mapped_ && WaitForLine(dir_ + "/mapped", 30000, &ok);
}

bool LinuxController::Stop() {
    if (!running_) return true;
    running_ = false;
    std::string run = dir_ + "/" + std::to_string(runs_), pid, ended;
    if (!WaitForLine(run + ".pid", 30000, &pid)) return false;
    RunUnix("kill " + pid.substr(0, pid.find('\n')));
    return WaitForLine(run + ".ended", 30000, &ended) && WaitForGone(dir_ + "/line", 30000);
}

}  // namespace wintest
