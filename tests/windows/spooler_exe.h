// spooler.exe driven by the tests under wine: started in a folder on the Linux side with its
// output kept there, waited for or killed; and the files such a test gives it.
#pragma once
#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace wintest {

// The fields of a command line, with the controller's field separator between them.
std::string Fields(std::initializer_list<std::string> fields);
// How many times what stands in text.
size_t Occurrences(const std::string& text, const std::string& what);
// Makes the folder at linuxPath (when missing); its path.
std::string MakeDir(const std::string& linuxPath);
// Writes text as the whole file at linuxPath.
void WriteFile(const std::string& linuxPath, const std::string& text);
// Drops a file into a directory as an integrator does: written aside, then renamed in; whether it
// was.
bool Drop(const std::string& linuxDir, const std::string& name, const std::string& text);

// spooler.exe (at exe) run in a folder (a Linux path), its output in the folder's "salida.txt".
class SpoolerExe {
public:
    explicit SpoolerExe(std::string exe) : exe_(std::move(exe)) {}
    ~SpoolerExe() {
        if (pi_.hProcess != nullptr) Kill();
    }
    SpoolerExe(const SpoolerExe&) = delete;
    SpoolerExe& operator=(const SpoolerExe&) = delete;

    bool Start(const std::string& linuxDir, const std::string& args);
    // Its exit status, or -1 when it has not ended within ms.
    long Wait(DWORD ms);
    // Ended at once, as taskkill /F ends it: no exit hook runs.
    void Kill();

private:
    void Close();
    std::string exe_;
    PROCESS_INFORMATION pi_{};
};

// Runs spooler.exe (at exe) in a folder (a Linux path) to its end, killed after boundMs; its exit
// status (-1 when it could not start or was killed), its output in *output.
long RunSpooler(const std::string& exe, const std::string& linuxDir, const std::string& args,
                std::string* output, DWORD boundMs);

}  // namespace wintest
