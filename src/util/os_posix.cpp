// The terminating signals and the waits of every blocking loop, on POSIX: the handlers write to a
// pipe that every poll() watches.
#include "util/os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace os {
namespace {

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

volatile sig_atomic_t g_pendingSignal = 0;
int g_wakePipe[2] = {-1, -1};
bool g_signalsInstalled = false;
bool g_exiting = false;

void EnsureWakePipe() {
    if (g_wakePipe[0] >= 0) return;
    if (pipe2(g_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_wakePipe[0] = g_wakePipe[1] = -1;
    }
}

void DrainWakePipe() {
    char buffer[64];
    if (g_wakePipe[0] < 0) return;
    while (read(g_wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

extern "C" void RecordSignal(int sig) {
    int savedErrno = errno;
    if (g_pendingSignal == 0) g_pendingSignal = sig;
    if (g_wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_wakePipe[1], &byte, 1);  // a full pipe already wakes the waits
        (void)ignored;
    }
    errno = savedErrno;
}

int ExitStatusOf(int sig) {
    switch (sig) {
    case SIGINT: return 2;
    case SIGTERM: return 15;
    case SIGABRT: return 22;
    case SIGHUP: return 129;  // 128 + the signal's number: apart from every program's own
    case SIGQUIT: return 131;
    default: return 1;
    }
}

}  // namespace

void InstallExitSignals() {
    if (g_signalsInstalled) return;
    EnsureWakePipe();
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGHUP, SIGQUIT}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&ending, sig);
    }
    g_signalsInstalled = true;
    // Only now that the handlers are in place: one that waited blocked is recorded here.
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

void InstallExitSignalsAtStart(int, char**, char**) {
    InstallExitSignals();
}

void ExitIfSignalled() {
    int sig = g_pendingSignal;
    if (sig == 0 || g_exiting) return;
    g_exiting = true;  // the exit hooks may wait again: they must not exit a second time
    DrainWakePipe();
    std::exit(ExitStatusOf(sig));
}

int SignalWakeFd() {
    EnsureWakePipe();
    return g_wakePipe[0];
}

Waitable SignalWake() {
    return SignalWakeFd();
}

void WakeWaits() {
    if (g_wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

namespace {

// The wait itself; with wakeable set, a wake without a pending exit signal returns -2.
int Wait(const int* fds, int count, int timeoutMs, bool wakeable) {
    ExitIfSignalled();
    constexpr int kMaxFds = 16;
    pollfd set[kMaxFds + 1];
    if (count < 0) count = 0;
    if (count > kMaxFds) count = kMaxFds;
    for (int i = 0; i < count; ++i) set[i] = pollfd{fds[i], POLLIN, 0};
    set[count] = pollfd{SignalWakeFd(), POLLIN, 0};

    const uint64_t deadline =
        MonotonicNs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000000ull;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            uint64_t now = MonotonicNs();
            wait = now >= deadline ? 0 : static_cast<int>((deadline - now + 999999) / 1000000);
        }
        int rc = poll(set, static_cast<nfds_t>(count + 1), wait);
        if (rc < 0) {
            if (errno == EINTR) {
                ExitIfSignalled();
                continue;
            }
            return -1;
        }
        if (set[count].revents != 0) {
            DrainWakePipe();
            ExitIfSignalled();  // returns only while the exit hooks run
            if (wakeable) return -2;
        }
        for (int i = 0; i < count; ++i) {
            if (set[i].revents != 0) return i;
        }
        if (rc == 0 || wait == 0) return -1;
    }
}

}  // namespace

int WaitReadable(const int* fds, int count, int timeoutMs) {
    return Wait(fds, count, timeoutMs, false);
}

int WaitReadableOrWoken(const int* fds, int count, int timeoutMs) {
    return Wait(fds, count, timeoutMs, true);
}

namespace {

// Descriptors of sources (at most as many as one wait takes).
int Descriptors(const Waitable* sources, int count, int* fds) {
    constexpr int kMax = 16;
    if (count > kMax) count = kMax;
    for (int i = 0; i < count; ++i) fds[i] = static_cast<int>(sources[i]);
    return count < 0 ? 0 : count;
}

}  // namespace

int WaitAny(const Waitable* sources, int count, int timeoutMs) {
    int fds[16];
    return Wait(fds, Descriptors(sources, count, fds), timeoutMs, false);
}

int WaitAnyOrWoken(const Waitable* sources, int count, int timeoutMs) {
    int fds[16];
    return Wait(fds, Descriptors(sources, count, fds), timeoutMs, true);
}

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    // Faults are raised by the thread that made them and cannot be deferred.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

SignalsBlocked::~SignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void LocalTime(std::time_t t, std::tm* out) {
    localtime_r(&t, out);
}

}  // namespace os
