// Each signal that ends spooler or kolta (INT, TERM, HUP, QUIT, ABRT) while the line is open and,
// for kolta, the terminal is in raw mode: the program ends through its exit path with its
// status, and the line's and the terminal's settings are as they were before it started. And a
// SIGTERM that comes while a program starts, in each mode: status 15, the line untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/wait.h"

namespace {

// A pseudo-terminal pair; the test holds the master.
struct Pair {
    int master = -1, slave = -1;
    std::string name;
    Pair() {
        char path[128];
        struct winsize ws = {25, 80, 0, 0};
        if (openpty(&master, &slave, path, nullptr, &ws) == 0) name = path;
        if (master >= 0) fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    ~Pair() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    termios Settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

// Settings of its own on a tty, unlike those any of the programs set: 2400 baud, 7 data bits,
// even parity, cooked with echo.
void Distinctive(int fd) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CREAD;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL;
    t.c_cc[VMIN] = 3;
    t.c_cc[VTIME] = 7;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

std::string Describe(const termios& t) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "iflag %o oflag %o cflag %o lflag %o speed %d/%d min %d time %d", t.c_iflag,
                  t.c_oflag, t.c_cflag, t.c_lflag, static_cast<int>(cfgetispeed(&t)),
                  static_cast<int>(cfgetospeed(&t)), t.c_cc[VMIN], t.c_cc[VTIME]);
    return text;
}

bool Same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads fd until text has appeared in what came, or ms passed.
bool WaitFor(int fd, const std::string& text, int ms, std::string* seen) {
    Deadline deadline(ms);
    while (seen->find(text) == std::string::npos) {
        int left = deadline.LeftMs();
        if (left <= 0 || !ReadWithin(fd, left, seen)) return false;
    }
    return true;
}

// Runs a program with the terminal's slave as its controlling terminal and standard streams, and
// env set in its environment. Signals the test sends reach the program as they would from
// outside, with the default actions; with blockTerm, SIGTERM is blocked from before the fork
// until the program unblocks it itself, so one sent at once waits for the program.
// With blockTerm the child starts with SIGTERM blocked and is held before it runs the program
// until beforeExec(pid) has been done: a signal sent then is pending when the program starts,
// however late the machine's load lets the parent send it.
pid_t Start(const Pair& terminal, const std::vector<std::string>& args, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env = {},
            bool blockTerm = false, const std::function<void(pid_t)>& beforeExec = nullptr) {
    sigset_t mask, before;
    sigemptyset(&mask);
    if (blockTerm) sigaddset(&mask, SIGTERM);
    int hold[2] = {-1, -1};
    if (beforeExec && pipe(hold) != 0) return -1;
    pthread_sigmask(SIG_BLOCK, &mask, &before);
    pid_t pid = fork();
    if (pid != 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (beforeExec) {
            close(hold[0]);
            if (pid > 0) beforeExec(pid);
            close(hold[1]);  // the child goes on
        }
        return pid;
    }
    if (beforeExec) {
        close(hold[1]);
        char byte;
        while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(hold[0]);
    }
    setsid();
    if (ioctl(terminal.slave, TIOCSCTTY, 0) != 0) _exit(120);
    for (int fd = 0; fd < 3; ++fd) dup2(terminal.slave, fd);
    if (chdir(dir.c_str()) != 0) _exit(121);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits for the program's end, at most kEventMs: true with its wait status, false when it had
// not ended (it is then killed). The terminal is drained meanwhile, so that the program never
// blocks on it.
bool AwaitEnd(pid_t pid, const Pair& terminal, int* status) {
    Deadline deadline(kEventMs);
    pid_t got = 0;
    while ((got = waitpid(pid, status, WNOHANG)) == 0 && !deadline.Passed()) {
        std::string more;
        WaitFor(terminal.master, "\x01never", 20, &more);
    }
    if (got == pid) return true;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// The exit status, 128 + the signal's number when a signal ended it, or -1 when it had not ended
// within kEventMs.
int Finish(pid_t pid, const Pair& terminal) {
    int status = 0;
    if (!AwaitEnd(pid, terminal, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SignalCase {
    int signal;
    const char* name;
    int status;  // the program's exit status
};

const SignalCase kSignals[] = {
    {SIGINT, "SIGINT", 2},     {SIGTERM, "SIGTERM", 15}, {SIGHUP, "SIGHUP", 129},
    {SIGQUIT, "SIGQUIT", 131}, {SIGABRT, "SIGABRT", 22},
};

struct Program {
    const char* name;
    // Arguments given the line's path; the text that shows the program is under way: on the
    // terminal (kolta's menu) or on the line (the spooler's command frame).
    std::vector<std::string> (*args)(const std::string& line);
    const char* readyText;
    bool readyOnLine;
};

const Program kPrograms[] = {
    {"kolta",
     [](const std::string& line) {
         return std::vector<std::string>{KOLTA_BIN, "-p", line, "-m", "mx7"};
     },
     "Imp: MX7/830", false},
    // Nobody answers: the spooler is waiting for the acknowledgement of its command.
    {"spooler",
     [](const std::string& line) {
         return std::vector<std::string>{SPOOLER_BIN, "-p", line, "-c", "*"};
     },
     "\x02\x20*\x03", true},
};

struct Case {
    const Program* program;
    const SignalCase* signal;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.program->name << " " << c.signal->name;
}

class ExitSignals : public ::testing::TestWithParam<Case> {};

TEST_P(ExitSignals, LineAndTerminalGivenBack) {
    const Program& program = *GetParam().program;
    const SignalCase& c = *GetParam().signal;
    ScratchDir scratch("exitpaths");
    ASSERT_TRUE(scratch.ok());
    const std::string dir = scratch.path();
    {
        Pair terminal, line;
        ASSERT_FALSE(terminal.name.empty());
        ASSERT_FALSE(line.name.empty());
        Distinctive(terminal.slave);
        Distinctive(line.slave);
        termios terminalBefore = terminal.Settings(), lineBefore = line.Settings();

        pid_t pid = Start(terminal, program.args(line.name), dir);
        ASSERT_GT(pid, 0);
        std::string seen;
        int readyFd = program.readyOnLine ? line.master : terminal.master;
        if (!WaitFor(readyFd, program.readyText, kEventMs, &seen)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "not under way; seen: " << seen;
        }
        // Under way: the line carries the program's settings, kolta's terminal is raw.
        EXPECT_FALSE(Same(line.Settings(), lineBefore));
        if (!program.readyOnLine) {
            EXPECT_FALSE(Same(terminal.Settings(), terminalBefore));
        }

        ASSERT_EQ(kill(pid, c.signal), 0);
        int status = 0;
        if (!AwaitEnd(pid, terminal, &status)) FAIL() << "did not end";
        if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "killed by signal " << WTERMSIG(status) << " instead of its exit path";
        } else {
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
        termios terminalAfter = terminal.Settings(), lineAfter = line.Settings();
        EXPECT_TRUE(Same(lineAfter, lineBefore))
            << "line before: " << Describe(lineBefore) << "\nline after:  " << Describe(lineAfter);
        EXPECT_TRUE(Same(terminalAfter, terminalBefore))
            << "terminal before: " << Describe(terminalBefore)
            << "\nterminal after:  " << Describe(terminalAfter);
    }
    EXPECT_TRUE(scratch.Remove());
}

std::vector<Case> AllCases() {
    std::vector<Case> all;
    for (const Program& p : kPrograms)
        for (const SignalCase& s : kSignals) all.push_back({&p, &s});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, ExitSignals, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.program->name) + "_" +
                                    info.param.signal->name;
                         });

// ---- A SIGTERM while a program starts ----

// Each mode of both programs, on a line nobody answers, in a directory of its own.
struct Starting {
    const char* name;
    std::vector<std::string> (*args)(const std::string& line);
};

const Starting kStarting[] = {
    {"spooler -c",
     [](const std::string& line) {
         return std::vector<std::string>{SPOOLER_BIN, "-p", line, "-c", "*"};
     }},
    {"spooler -f",
     [](const std::string& line) {
         return std::vector<std::string>{SPOOLER_BIN, "-p", line, "-f", "lote"};
     }},
    {"spooler -s",
     [](const std::string& line) {
         return std::vector<std::string>{SPOOLER_BIN, "-p", line, "-s", "cmd"};
     }},
    {"spooler -H",
     [](const std::string& line) {
         return std::vector<std::string>{SPOOLER_BIN, "-p", line, "-H", "127.0.0.1:0"};
     }},
    {"kolta",
     [](const std::string& line) {
         return std::vector<std::string>{KOLTA_BIN, "-p", line, "-m", "mx7"};
     }},
};

// Runs one start of a program, signalled by signal(pid) at the moment it chooses; expects status
// 15 with the line and the terminal as they were: nothing sent, nothing changed.
void ExpectEndedByTerm(const Starting& program,
                       const std::vector<std::pair<std::string, std::string>>& env, bool blockTerm,
                       const std::function<void(pid_t)>& signal) {
    ScratchDir scratch("exitpaths");
    ASSERT_TRUE(scratch.ok());
    const std::string dir = scratch.path();
    ASSERT_EQ(mkdir((dir + "/cmd").c_str(), 0755), 0);
    FILE* lote = fopen((dir + "/lote").c_str(), "w");
    ASSERT_NE(lote, nullptr);
    fputs("*\r\n", lote);
    fclose(lote);
    {
        Pair terminal, line;
        ASSERT_FALSE(terminal.name.empty());
        ASSERT_FALSE(line.name.empty());
        Distinctive(terminal.slave);
        Distinctive(line.slave);
        termios terminalBefore = terminal.Settings(), lineBefore = line.Settings();
        // Blocked, the signal is sent before the program runs; otherwise at the moment the
        // callback chooses.
        pid_t pid = Start(terminal, program.args(line.name), dir, env, blockTerm,
                          blockTerm ? signal : nullptr);
        ASSERT_GT(pid, 0);
        if (!blockTerm) signal(pid);
        EXPECT_EQ(Finish(pid, terminal), 15);
        pollfd p{line.master, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "something went on the line";
        EXPECT_TRUE(Same(line.Settings(), lineBefore)) << Describe(line.Settings());
        EXPECT_TRUE(Same(terminal.Settings(), terminalBefore)) << Describe(terminal.Settings());
    }
    EXPECT_TRUE(scratch.Remove());
}

// Held among the libraries' constructors (a stand-in for a slow start), then signalled: the
// program takes the signal before any of them runs, and ends with 15 as soon as it can.
TEST(StartingPrograms, SignalledWhileTheLibrariesStart) {
    for (const Starting& program : kStarting) {
        SCOPED_TRACE(program.name);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        std::vector<std::pair<std::string, std::string>> env = {
            {"LD_PRELOAD", HELD_START_LIB},
            {"HELD_START", std::to_string(ready[1]) + "," + std::to_string(go[0])},
            // AddressSanitizer wants its runtime first in the list, which the preload precedes.
            {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                                 ":verify_asan_link_order=0"},
        };
        ExpectEndedByTerm(program, env, false, [&](pid_t pid) {
            close(ready[1]);
            close(go[0]);
            std::string seen;
            ASSERT_TRUE(WaitFor(ready[0], "h", kEventMs, &seen)) << "not held at its start";
            kill(pid, SIGTERM);
            char byte = 'g';
            EXPECT_EQ(write(go[1], &byte, 1), 1);
        });
        close(ready[0]);
        close(go[1]);
    }
}

// Signalled at the very start, many times over: the signal is sent before the program runs, and
// waits (blocked, as a launcher may leave it) until the program takes it.
TEST(StartingPrograms, SignalledAtOnceManyTimes) {
    for (const Starting& program : kStarting) {
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(std::string(program.name) + ", run " + std::to_string(run));
            ExpectEndedByTerm(program, {}, true, [](pid_t pid) { kill(pid, SIGTERM); });
            if (HasFailure()) return;
        }
    }
}

}  // namespace
