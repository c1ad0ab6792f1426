// The TCP connection under a network line (net_line.cpp), the platform's socket behind a small
// interface: net_socket_posix.cpp (a descriptor in poll()), net_socket_windows.cpp (Winsock, an
// event in WaitForMultipleObjects). The line's protocol never sees which.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/line_backend.h"

namespace pc::detail {

using NetClock = std::chrono::steady_clock;

class NetConnection {
public:
    virtual ~NetConnection() = default;

    // Writes from bytes: the count taken, 0 when none can be taken now, -1 with *error when the
    // connection is over.
    virtual long Send(const uint8_t* bytes, std::size_t n, int* error) = 0;
    // All of bytes, waiting for room until deadline. False when the connection failed or the time
    // ran out.
    virtual bool SendAll(const std::vector<uint8_t>& bytes, NetClock::time_point deadline) = 0;
    // One read of up to n bytes: kData with *count, kNothing, kEnd (the server closed), kFailed.
    virtual LineBackend::Input Receive(uint8_t* bytes, std::size_t n, long* count) = 0;
    // Waits until something can be read (or the connection ended) or the deadline passes.
    virtual bool WaitReadable(NetClock::time_point deadline) = 0;
    // After each read that brought data: what arrived is acknowledged at once where the system
    // allows it (see net_line.cpp).
    virtual void AcknowledgeAtOnce() = 0;

    // The error the connection holds (a keep-alive's time-out, a reset), or 0.
    virtual int PendingError() const = 0;
    // A look that takes nothing: true when the server closed the connection or it failed.
    virtual bool LooksClosed() = 0;
    virtual void PrepareWait(WaitSet& set, bool input, bool output) = 0;
    virtual LineBackend::Woken Woke(const WaitSet& set) = 0;

    // The system's words for one of its errors, and whether that error is a time-out.
    virtual std::string ErrorText(int error) const = 0;
    virtual bool IsTimeout(int error) const = 0;
};

// Connects to host and port (a name or a numeric address) before deadline, with the line's settings
// (no delay for small writes, keep-alive probes, a limit on unacknowledged data). Null with *error
// set ("no se encuentra el servidor ...", "no se puede conectar con ...").
std::unique_ptr<NetConnection> ConnectTcp(const std::string& host, const std::string& port,
                                          NetClock::time_point deadline, std::string* error);

}  // namespace pc::detail
