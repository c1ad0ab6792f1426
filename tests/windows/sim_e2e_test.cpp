// The emulator on Windows: fiscalsim.exe on a TCP port (-r raw, -R with RFC 2217), reached by the
// fiscal library as a device server is; the programs' built-in controller (-p sim), which sits on
// the loopback address there; and fiscalsim.exe refusing what needs a pseudo-terminal.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "portsel/portsel.h"

void FISdebug(int, const char* format, ...) {
    if (!getenv("FT_TRACE")) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fputc(10, stderr);
}

namespace {

// fiscalsim.exe with args, its standard output on a pipe.
class Fiscalsim {
public:
    explicit Fiscalsim(const std::string& args) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE write = nullptr, errWrite = nullptr;
        CreatePipe(&read_, &write, &sa, 0);
        CreatePipe(&errRead_, &errWrite, &sa, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = write;
        si.hStdError = errWrite;
        std::string line = "\"" FISCALSIM_EXE "\" " + args;
        started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &pi_);
        CloseHandle(write);
        CloseHandle(errWrite);
    }
    ~Fiscalsim() {
        if (started_) {
            TerminateProcess(pi_.hProcess, 0);
            WaitForSingleObject(pi_.hProcess, 30000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        CloseHandle(read_);
        CloseHandle(errRead_);
    }
    // Its first line of output (blocking read on the pipe; the pipe ends if it exits).
    std::string FirstLine() {
        std::string line;
        char c;
        DWORD n;
        while (ReadFile(read_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c != '\r') line += c;
        return line;
    }
    // Its exit status, once it has ended by itself (within 30 s).
    DWORD ExitCode(std::string* errors) {
        DWORD code = 999;
        if (WaitForSingleObject(pi_.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi_.hProcess, &code);
        char buf[512];
        DWORD n;
        while (ReadFile(errRead_, buf, sizeof buf, &n, nullptr) && n > 0) errors->append(buf, n);
        return code;
    }
    bool started() const { return started_; }

private:
    HANDLE read_ = nullptr, errRead_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// COM1 bound to where (a -p argument) and opened as the programs open it: each test of this one
// process binds it afresh, and the port must reach the new line, not the one of the test before.
int OpenOn(const char* where) {
    PortChoice choice;
    std::string error;
    EXPECT_EQ(ParsePortArgument(where, &choice, &error), 0) << error;
    EXPECT_EQ(ApplyPortChoice(choice, &error), 0) << error;
    std::string why;
    int h = OpenBoundPort(1, &why);
    EXPECT_GE(h, 0) << why;
    return h;
}

// The status request answered through COM1 bound to where.
void StatusThrough(const std::string& where, bool searchSpeed) {
    int h = OpenOn(where.c_str());
    ASSERT_GE(h, 0);
    if (searchSpeed) {
        long baud = 0;
        EXPECT_EQ(SearchPrn(h, &baud), 0);
        EXPECT_EQ(baud, 38400);
    }
    uint16_t fiscal = 0, printer = 0xFFFF;
    char answer[500] = {};
    EXPECT_EQ(MandaPaqueteFiscal(h, "*", &fiscal, &printer, answer), 0);
    EXPECT_EQ(printer, 0u);
    EXPECT_EQ(std::string(answer).substr(0, 4), "0000");
    CloseCommFiscal(h);
}

TEST(FiscalsimOnWindows, RawTcpPort) {
    Fiscalsim sim("-0 -r 127.0.0.1:0");
    ASSERT_TRUE(sim.started());
    std::string where = sim.FirstLine();
    ASSERT_EQ(where.rfind("socket://127.0.0.1:", 0), 0u) << where;
    StatusThrough(where, false);
}

TEST(FiscalsimOnWindows, Rfc2217TakesTheHostsSpeed) {
    Fiscalsim sim("-0 -b 38400 -R 127.0.0.1:0");
    ASSERT_TRUE(sim.started());
    std::string where = sim.FirstLine();
    ASSERT_EQ(where.rfind("rfc2217://127.0.0.1:", 0), 0u) << where;
    // Opened at 9600, the controller at 38400: found only when the speed reaches it.
    StatusThrough(where, true);
}

TEST(FiscalsimOnWindows, WithoutATcpPortItSaysThereIsNoPseudoTerminal) {
    for (const char* args : {"-0", "-0 -e COM7"}) {
        Fiscalsim sim(args);
        ASSERT_TRUE(sim.started());
        std::string errors;
        EXPECT_EQ(sim.ExitCode(&errors), 1u) << args;
        EXPECT_NE(errors.find("seudoterminales"), std::string::npos) << errors;
    }
}

TEST(BuiltInController, OnTheLoopbackAddress) {
    int h = OpenOn("sim:mx7");
    ASSERT_GE(h, 0);
    char answer[500] = {};
    uint16_t fiscal = 0, printer = 0xFFFF;
    EXPECT_EQ(MandaPaqueteFiscal(h, "*", &fiscal, &printer, answer), 0);
    EXPECT_EQ(printer, 0u);
    CloseCommFiscal(h);
}

}  // namespace
