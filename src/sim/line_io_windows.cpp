// The emulator's line on Windows: a TCP connection (Winsock) whose events set an event that
// WaitForMultipleObjects watches beside the stop and wake events.
#include <winsock2.h>

#include <algorithm>

#include "sim/line_io.h"
#include "util/win32.h"

namespace sim {

WakeSignal::WakeSignal() {
    // A manual-reset event, down at first: it stays up until Clear(), so Wait() can test it again
    // after waking without taking it down. Failure gives 0 here, not -1.
    a_ = reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

WakeSignal::~WakeSignal() {
    if (a_ != 0) CloseHandle(reinterpret_cast<HANDLE>(a_));
}

void WakeSignal::Raise() {
    SetEvent(reinterpret_cast<HANDLE>(a_));
}

void WakeSignal::Clear() {
    ResetEvent(reinterpret_cast<HANDLE>(a_));
}

bool WakeSignal::ok() const {
    return a_ != 0;
}

os::Waitable WakeSignal::source() const {
    return a_;
}

LineIo::~LineIo() {
    if (event_ != -1) {
        // The socket is detached before its event is closed, so that it does not go on signalling
        // a dead handle. The socket itself is not closed here.
        WSAEventSelect(static_cast<SOCKET>(line_), nullptr, 0);
        WSACloseEvent(reinterpret_cast<WSAEVENT>(event_));
    }
}

void LineIo::Attach(os::Waitable line) {
    // The event is kept from one line to the next, so the former socket must stop setting it
    // before the new one takes over.
    if (event_ != -1 && line_ != -1) WSAEventSelect(static_cast<SOCKET>(line_), nullptr, 0);
    line_ = line;
    socket_ = true;
    tty_ = false;
    if (event_ == -1) event_ = reinterpret_cast<std::intptr_t>(WSACreateEvent());
    // Also makes the socket non-blocking.
    WSAEventSelect(static_cast<SOCKET>(line_), reinterpret_cast<WSAEVENT>(event_),
                   FD_READ | FD_WRITE | FD_CLOSE);
}

long LineIo::HostSpeed(long fallback) const {
    return fallback;
}

long LineIo::Write(const char* bytes, std::size_t n, Result* result, std::string* error) {
    int w = send(static_cast<SOCKET>(line_), bytes, static_cast<int>(n), 0);
    if (w >= 0) {
        *result = Result::kDone;
        return w;
    }
    // Apart from "try again", every error ends the connection: kFailed is not used on this
    // platform, and *error stays untouched.
    int e = WSAGetLastError();
    *result = e == WSAEWOULDBLOCK || e == WSAEINTR ? Result::kAgain : Result::kGone;
    (void)error;
    return -1;
}

long LineIo::Read(uint8_t* bytes, std::size_t n, Result* result, std::string*) {
    int r = recv(static_cast<SOCKET>(line_), reinterpret_cast<char*>(bytes), static_cast<int>(n), 0);
    if (r > 0) {
        *result = Result::kDone;
        return r;
    }
    if (r == 0) {
        *result = Result::kEnd;
        return 0;
    }
    int e = WSAGetLastError();
    *result = e == WSAEWOULDBLOCK || e == WSAEINTR ? Result::kAgain : Result::kGone;
    return 0;
}

// The unnamed parameters are hungUp, which concerns terminals, and output: FD_WRITE is among the
// events chosen in Attach(), so room to write after a refused send wakes the wait unasked.
bool LineIo::Wait(os::Waitable stop, WakeSignal& wake, bool, bool, std::chrono::nanoseconds timeout,
                  Ready* ready, std::string* error) {
    HANDLE handles[3] = {reinterpret_cast<HANDLE>(stop), reinterpret_cast<HANDLE>(wake.source()),
                         reinterpret_cast<HANDLE>(event_)};
    DWORD ms = INFINITE;
    if (timeout.count() >= 0) {
        // Rounded up: a wait that ended before its deadline would only come back at once.
        long long whole = (timeout.count() + 999'999) / 1'000'000;
        // 1'200'000 ns gives 2 ms, and 0 stays 0, a mere look. The cap of a minute keeps the value
        // within a DWORD and away from INFINITE; a longer wait returns with nothing ready and the
        // caller waits again.
        ms = static_cast<DWORD>(std::min<long long>(whole, 60'000));
    }
    *ready = Ready{};
    DWORD rc = WaitForMultipleObjects(3, handles, FALSE, ms);
    if (rc == WAIT_FAILED) {
        *error = "WaitForMultipleObjects: error " + std::to_string(GetLastError());
        return false;
    }
    // rc would name just the first of the handles that are up, so each is tested by itself with a
    // zero timeout.
    ready->stop = WaitForSingleObject(handles[0], 0) == WAIT_OBJECT_0;
    ready->wake = WaitForSingleObject(handles[1], 0) == WAIT_OBJECT_0;
    if (WaitForSingleObject(handles[2], 0) == WAIT_OBJECT_0) {
        WSANETWORKEVENTS events{};
        // Fetches the recorded events and resets the event in one step. Data that a short read
        // leaves behind is not forgotten, since recv records FD_READ again.
        WSAEnumNetworkEvents(static_cast<SOCKET>(line_), reinterpret_cast<WSAEVENT>(event_), &events);
        // A close counts as input too, so that Read() gets to report the end.
        ready->input = (events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
    }
    return true;
}

}  // namespace sim
