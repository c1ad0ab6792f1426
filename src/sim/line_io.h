// The line the emulator serves, as the platform has it: a pseudo-terminal's master, one end of a
// socket pair or a TCP connection in ppoll() on POSIX (line_io_posix.cpp); a TCP connection in
// WaitForMultipleObjects on Windows (line_io_windows.cpp). The server (server.cpp) reads, writes
// and waits through this alone.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/os.h"

namespace sim {

// A flag that another thread raises to wake a wait (a pipe on POSIX, an event on Windows).
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    void Raise();  // thread-safe
    void Clear();  // takes it down again (after a wait saw it)
    bool ok() const;
    os::Waitable source() const;  // what a wait watches

private:
    std::intptr_t a_ = -1, b_ = -1;
};

class LineIo {
public:
    // What a read or a write came to.
    enum class Result {
        kDone,    // bytes moved
        kAgain,   // none now: wait and try again
        kEnd,     // the other end of a connection closed it
        kGone,    // a connection reset or timed out; on a terminal, nobody holds the other side
        kHungUp,  // a terminal whose other side was closed by its last holder (it may come back)
        kFailed,  // anything else: *error says what
    };
    // What a wait found.
    struct Ready {
        bool stop = false, wake = false, input = false;
    };

    LineIo() = default;
    ~LineIo();
    LineIo(const LineIo&) = delete;
    LineIo& operator=(const LineIo&) = delete;

    // The line to serve (non-blocking from now on).
    void Attach(os::Waitable line);
    bool tty() const { return tty_; }
    // The speed the host set on a terminal's other side; fallback elsewhere.
    long HostSpeed(long fallback) const;
    // Bytes written (>= 0), or -1 with *result and, for kFailed, *error.
    long Write(const char* bytes, std::size_t n, Result* result, std::string* error);
    // Bytes read (> 0), or 0 with *result and, for kFailed, *error.
    long Read(uint8_t* bytes, std::size_t n, Result* result, std::string* error);
    // Waits for stop, wake, input on the line (unless hungUp) or room to write (when output) until
    // timeout (negative: none). False with *error when the wait itself failed.
    bool Wait(os::Waitable stop, WakeSignal& wake, bool hungUp, bool output,
              std::chrono::nanoseconds timeout, Ready* ready, std::string* error);

private:
    std::intptr_t line_ = -1;
    bool tty_ = false;
    bool socket_ = false;
    std::intptr_t event_ = -1;  // Windows: the socket's events
};

}  // namespace sim
