// The ending events and the waits of every blocking loop, on Windows: the console's control events
// (Ctrl-C, Ctrl-Break, the console closed, log-off, shut-down) set a manual-reset event that every
// WaitForMultipleObjects watches, and the program's own thread exits from its next wait.
#include "util/os.h"

#include <io.h>

#include <atomic>
#include <cstdlib>

#include "util/win32.h"

namespace os {
namespace {

std::atomic<int> g_pendingStatus{0};  // the exit status an event asked for; 0: none
bool g_installed = false;
bool g_exiting = false;
std::atomic<bool> g_service{false};

HANDLE WakeEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Runs on a thread of the system's own.
BOOL WINAPI OnControl(DWORD type) {
    int status;
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: status = 2; break;  // the interrupt
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: status = 15; break;  // the termination
    default: return FALSE;
    }
    if (type == CTRL_LOGOFF_EVENT && g_service) return FALSE;  // someone else's session ended
    int none = 0;
    g_pendingStatus.compare_exchange_strong(none, status);
    SetEvent(WakeEvent());
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
    // The system ends the process as soon as this returns: hold it until the program's own thread
    // has run the exit hooks (its exit() ends this thread too), within the time the system allows.
    Sleep(INFINITE);
    return TRUE;
}

// The wait itself; with wakeable set, a wake without a pending ending event returns -2.
int Wait(const HANDLE* handles, int count, int timeoutMs, bool wakeable) {
    ExitIfSignalled();
    HANDLE set[MAXIMUM_WAIT_OBJECTS];
    if (count < 0) count = 0;
    if (count > MAXIMUM_WAIT_OBJECTS - 1) count = MAXIMUM_WAIT_OBJECTS - 1;
    for (int i = 0; i < count; ++i) set[i] = handles[i];
    set[count] = WakeEvent();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(count + 1), set, FALSE, wait);
        if (rc == WAIT_TIMEOUT) return -1;
        if (rc == WAIT_FAILED) return -1;
        int index = static_cast<int>(rc - WAIT_OBJECT_0);
        if (rc >= WAIT_ABANDONED_0 && rc < WAIT_ABANDONED_0 + static_cast<DWORD>(count + 1))
            index = static_cast<int>(rc - WAIT_ABANDONED_0);
        if (index == count) {
            ResetEvent(WakeEvent());
            ExitIfSignalled();  // returns only while the exit hooks run
            if (wakeable) return -2;
            if (wait == 0) return -1;
            continue;
        }
        return index;
    }
}

}  // namespace

void InstallExitSignals() {
    if (g_installed) return;
    WakeEvent();
    // A program started in a process group of its own inherits Ctrl-C switched off: on again.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnControl, TRUE);
    g_installed = true;
}

void InstallExitSignalsAtStart(int, char**, char**) {
    InstallExitSignals();
}

void ExitIfSignalled() {
    int status = g_pendingStatus.load();
    if (status == 0 || g_exiting) return;
    g_exiting = true;  // the exit hooks may wait again: they must not exit a second time
    ResetEvent(WakeEvent());
    std::exit(status);
}

void RunAsService() {
    g_service = true;
}

void RequestTermination() {
    int none = 0;
    g_pendingStatus.compare_exchange_strong(none, 15);
    SetEvent(WakeEvent());
}

Waitable SignalWake() {
    return reinterpret_cast<Waitable>(WakeEvent());
}

void WakeWaits() {
    SetEvent(WakeEvent());
}

int WaitAny(const Waitable* sources, int count, int timeoutMs) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int n = count < 0 ? 0 : count > MAXIMUM_WAIT_OBJECTS - 1 ? MAXIMUM_WAIT_OBJECTS - 1 : count;
    for (int i = 0; i < n; ++i) handles[i] = reinterpret_cast<HANDLE>(sources[i]);
    return Wait(handles, n, timeoutMs, false);
}

int WaitAnyOrWoken(const Waitable* sources, int count, int timeoutMs) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int n = count < 0 ? 0 : count > MAXIMUM_WAIT_OBJECTS - 1 ? MAXIMUM_WAIT_OBJECTS - 1 : count;
    for (int i = 0; i < n; ++i) handles[i] = reinterpret_cast<HANDLE>(sources[i]);
    return Wait(handles, n, timeoutMs, true);
}

namespace {
int Handles(const int* fds, int count, HANDLE* handles) {
    int n = count < 0 ? 0 : count > MAXIMUM_WAIT_OBJECTS - 1 ? MAXIMUM_WAIT_OBJECTS - 1 : count;
    for (int i = 0; i < n; ++i) handles[i] = reinterpret_cast<HANDLE>(_get_osfhandle(fds[i]));
    return n;
}
}  // namespace

int WaitReadable(const int* fds, int count, int timeoutMs) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    return Wait(handles, Handles(fds, count, handles), timeoutMs, false);
}

int WaitReadableOrWoken(const int* fds, int count, int timeoutMs) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    return Wait(handles, Handles(fds, count, handles), timeoutMs, true);
}

SignalsBlocked::SignalsBlocked() = default;
SignalsBlocked::~SignalsBlocked() = default;

void LocalTime(std::time_t t, std::tm* out) {
    localtime_s(out, &t);
}

}  // namespace os
