/*
 * Runs a Windows program in a folder named by its Linux path and prepares the files it works on,
 * converting each path with WindowsPath just before a Win32 call. Start leaves the process handles
 * in pi_; Wait, on success, and Kill release them through Close, which also marks the object as
 * idle. RunSpooler chains these steps for one bounded run and returns the output too.
 */
#include "spooler_exe.h"

#include <fstream>
#include <utility>

#include "unix.h"

namespace wintest {

std::string Fields(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : "\x1c") + f;
    return line;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" stands twice in
    // "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string MakeDir(const std::string& linuxPath) {
    CreateDirectoryA(WindowsPath(linuxPath).c_str(), nullptr);
    return linuxPath;
}

void WriteFile(const std::string& linuxPath, const std::string& text) {
    // Binary mode keeps "\r\n" as given; text mode would write "\r\r\n".
    std::ofstream out(WindowsPath(linuxPath), std::ios::binary);
    out << text;
}

bool Drop(const std::string& linuxDir, const std::string& name, const std::string& text) {
    WriteFile(linuxDir + "/." + name, text);
    // The rename fails, and Drop returns false, if the name is already taken.
    return MoveFileA(WindowsPath(linuxDir + "/." + name).c_str(),
                     WindowsPath(linuxDir + "/" + name).c_str()) != 0;
}

bool SpoolerExe::Start(const std::string& linuxDir, const std::string& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Opened to append, so a second Start in the same folder adds to the earlier output; the
    // sharing flags let a test read the file during the run.
    HANDLE out = CreateFileA(WindowsPath(linuxDir + "/salida.txt").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    std::string line = "\"" + WindowsPath(exe_) + "\" " + args;
    std::string cwd = WindowsPath(linuxDir);
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                             &si, &pi_);
    CloseHandle(out);
    return ok != 0;
}

long SpoolerExe::Wait(DWORD ms) {
    // On a timeout the handles stay open, so Kill can still follow.
    if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    Close();
    return static_cast<long>(code);
}

void SpoolerExe::Kill() {
    TerminateProcess(pi_.hProcess, 9);
    // Termination is asynchronous, hence the wait for the process to be gone.
    WaitForSingleObject(pi_.hProcess, 30000);
    Close();
}

void SpoolerExe::Close() {
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    // The destructor kills whenever hProcess is not null, so the closed handles must be cleared.
    pi_ = PROCESS_INFORMATION{};
}

long RunSpooler(const std::string& exe, const std::string& linuxDir, const std::string& args,
                std::string* output, DWORD boundMs) {
    const std::string outPath = linuxDir + "/salida.txt";
    // Start appends, so old output would otherwise be returned with the new.
    DeleteFileA(WindowsPath(outPath).c_str());
    SpoolerExe spooler(exe);
    if (!spooler.Start(linuxDir, args)) return -1;
    long code = spooler.Wait(boundMs);  // -1: still running, killed by the destructor below
    if (code == -1) spooler.Kill();
    *output = ReadFile(outPath);
    return code;
}

}  // namespace wintest
