// The tick clock and the terminating signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "util/os.h"

namespace {

uint32_t g_virtualTicks = 0;
uint32_t VirtualTicks() {
    return g_virtualTicks;
}

TEST(Clock, SubstitutedSourceAndRealRate) {
    os::SetTickSource(VirtualTicks);
    g_virtualTicks = 123456;
    EXPECT_EQ(os::TickCount(), 123456u);
    EXPECT_EQ(os::MsUntilNextTick(), 0);
    os::SetTickSource(nullptr);
    int ms = os::MsUntilNextTick();
    EXPECT_GE(ms, 1);
    EXPECT_LE(ms, 55);
    // Across a whole tick period the count moves by one or two, never more.
    uint32_t t0 = os::TickCount();
    os::DelayMs(static_cast<unsigned>(ms) + 1);
    uint32_t t1 = os::TickCount();
    EXPECT_GE(t1 - t0, 1u);
    EXPECT_LE(t1 - t0, 2u);
}

int g_hookPipe = -1;
void ExitHook() {
    ssize_t n = write(g_hookPipe, "h", 1);
    (void)n;
}

TEST(Signals, EndTheProgramThroughExitWithDosStatuses) {
    struct Case {
        int sig;
        int status;
    } cases[] = {{SIGINT, 2}, {SIGTERM, 15}, {SIGABRT, 22}};
    for (const Case& c : cases) {
        int hook[2];
        ASSERT_EQ(pipe(hook), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(hook[0]);
            g_hookPipe = hook[1];
            std::atexit(ExitHook);
            os::InstallExitSignals();
            os::InstallExitSignals();
            kill(getpid(), c.sig);  // recorded only; the wait below ends the program
            os::DelayMs(5000);
            _exit(99);
        }
        close(hook[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.sig;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        char byte = 0;
        EXPECT_EQ(read(hook[0], &byte, 1), 1) << "exit hooks did not run";
        close(hook[0]);
    }
}

// Signals from kill or the terminal must reach the thread that waits for them: workers block them,
// and starting one leaves the starter's own mask as it was.
TEST(Signals, WorkersNeverTakeTheProgramsSignals) {
    sigset_t before, after, worker;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    std::thread t = os::StartWorker([&] { pthread_sigmask(SIG_SETMASK, nullptr, &worker); });
    t.join();
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        EXPECT_TRUE(sigismember(&worker, sig)) << sig;
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    }
    EXPECT_FALSE(sigismember(&worker, SIGSEGV));
}

TEST(Waits, WaitReadableReportsTheReadyDescriptorOrTimeout) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int fds[2] = {-1, p[0]};
    EXPECT_EQ(os::WaitReadable(fds, 2, 0), -1);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(os::WaitReadable(fds, 2, 1000), 1);
    close(p[0]);
    close(p[1]);
}

}  // namespace
