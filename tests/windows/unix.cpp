#include "unix.h"

#include <fstream>
#include <sstream>

namespace wintest {

namespace {

// Waits for a change in the folder of path, up to ms; false when none came.
bool WaitForChange(const std::string& linuxPath, DWORD ms) {
    std::string dir = WindowsPath(linuxPath.substr(0, linuxPath.rfind('/')));
    HANDLE change = FindFirstChangeNotificationA(
        dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) {
        Sleep(ms < 100 ? ms : 100);  // the folder cannot be watched: look again a little later
        return false;
    }
    DWORD rc = WaitForSingleObject(change, ms);
    FindCloseChangeNotification(change);
    return rc == WAIT_OBJECT_0;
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
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(boundMs);
    for (;;) {
        *content = ReadFile(linuxPath);
        if (content->find('\n') != std::string::npos) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        WaitForChange(linuxPath, static_cast<DWORD>(end - now));
    }
}

bool WaitForGone(const std::string& linuxPath, int boundMs) {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(boundMs);
    for (;;) {
        if (GetFileAttributesA(WindowsPath(linuxPath).c_str()) == INVALID_FILE_ATTRIBUTES)
            return true;
        ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        WaitForChange(linuxPath, static_cast<DWORD>(end - now));
    }
}

}  // namespace wintest
