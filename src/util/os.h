// Operating-system services shared by the programs and the platform layer: the tick clock, the
// three terminating signals, waiting without spinning. The tick clock is in os.cpp; the rest is
// the platform's: os_posix.cpp (signals, poll()) and os_windows.cpp (console control events,
// WaitForMultipleObjects).
#pragma once
#include <csignal>
#include <cstdint>
#include <ctime>
#include <thread>
#include <utility>

namespace os {

// Tick clock: whole ticks of 1193182/65536 Hz (about 18.2 per second) since program start,
// from the monotonic clock. Tests may substitute the source (null restores the real clock).
uint32_t TickCount();
void SetTickSource(uint32_t (*source)());
// Milliseconds until the tick count next advances (at least 1); 0 while a substituted source
// drives the clock, since only the test that substituted it knows when it advances.
int MsUntilNextTick();

// SIGINT, SIGTERM and SIGABRT end the program through exit() with statuses 2, 15 and 22, SIGHUP
// (the terminal closed) and SIGQUIT with 129 and 131 (128 + the signal's number), so that every
// exit hook runs and the terminal and the line get their settings back. The handlers only record
// the signal (async-signal-safe) and wake the waits below; the program's own thread then calls
// exit(). The first call also unblocks these signals in the calling thread: a launcher may have
// left them blocked (the mask outlives exec), and one sent meanwhile is then taken at once.
// On Windows the console's control events take their place: Ctrl-C and Ctrl-Break end the program
// with status 2, as the interrupt does, and the console closed, the user logging off and the
// system shutting down with 15, as the termination signal does; the handler's thread holds the
// system back until the program's own thread has run the exit hooks.
// Idempotent.
void InstallExitSignals();
// The same, in the shape of an entry of ELF's pre-initialisation array (see
// OS_EXIT_SIGNALS_FROM_START).
void InstallExitSignalsAtStart(int argc, char** argv, char** envp);
// Calls exit() with the pending signal's status, if one is pending.
void ExitIfSignalled();

}  // namespace os

// In a program's main.cpp, at namespace scope: the ending signals are the program's from its
// first instruction of its own on, before the libraries' constructors and main run (on ELF
// systems the pre-initialisation array, which the loader runs before any constructor; elsewhere a
// static constructor). A signal in the first milliseconds then ends the program through its exit
// path like any later one; before that instruction no program can take one.
#if defined(__ELF__)
#define OS_EXIT_SIGNALS_FROM_START()                                                     \
    __attribute__((section(".preinit_array"), used)) static void (*const osExitSignals)( \
        int, char**, char**) = os::InstallExitSignalsAtStart
#else
#define OS_EXIT_SIGNALS_FROM_START() \
    static const bool osExitSignals = (os::InstallExitSignals(), true)
#endif

namespace os {
// What a wait waits on: a descriptor on POSIX (waited for until readable), a waitable handle on
// Windows (an event, a console input, a change notification; waited for until signalled).
using Waitable = std::intptr_t;
// What the handlers of the ending signals wake: the read end of their pipe on POSIX, a
// manual-reset event on Windows. Add it to every wait of the platform's own.
Waitable SignalWake();
#if !defined(_WIN32)
int SignalWakeFd();  // the same, as the descriptor it is on POSIX
#else
// The program runs as a service: the console's log-off event, which a service is sent whenever a
// user logs off, does not end it (the system's shut-down still does).
void RunAsService();
// Ends the program as the console's close does (status 15), from a thread of the system's own (a
// service's control handler): the program's own thread leaves its next wait through exit().
// Returns at once.
void RequestTermination();
#endif

// Waits until one of sources is ready, a signal is pending (then exits through ExitIfSignalled)
// or timeoutMs passes (-1: no limit). Returns the index of a ready source, or -1 on time-out.
int WaitAny(const Waitable* sources, int count, int timeoutMs);
// The same, but also returns -2 when WakeWaits was called (a signal handler that wants the
// program's thread to look at something, e.g. the terminal continued or resized).
int WaitAnyOrWoken(const Waitable* sources, int count, int timeoutMs);
// WaitAny over descriptors: until one of fds is readable (on Windows, a C library descriptor
// whose handle is waitable). Returns the index of a readable fd, or -1 on time-out.
int WaitReadable(const int* fds, int count, int timeoutMs);
int WaitReadableOrWoken(const int* fds, int count, int timeoutMs);
// Wakes the waits above; async-signal-safe.
void WakeWaits();
void SleepSeconds(unsigned seconds);
void DelayMs(unsigned ms);
// The local time of t (localtime_r, localtime_s): thread-safe.
void LocalTime(std::time_t t, std::tm* out);

// While it lives, the calling thread has every asynchronous signal blocked; threads started
// meanwhile inherit that mask and keep it. A signal from kill or from the terminal (Ctrl-C,
// Ctrl-Z, a resize) then always reaches the program's own thread, whose waits watch for it,
// never a worker that would only note it and go on waiting.
// On Windows the console's control events come on a thread of the system's own, never a worker's:
// there is nothing to block.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
#if !defined(_WIN32)
    sigset_t old_;
#endif
};

// Starts a worker thread that never receives the program's asynchronous signals.
template <class F>
std::thread StartWorker(F&& body) {
    SignalsBlocked blocked;
    return std::thread(std::forward<F>(body));
}

}  // namespace os
