// Reconnection: a device that went away (unplugged, a connection closed or silent) is noticed,
// said once, and opened again under the same path, keeping the port's sequence number so that
// the command in flight goes out again as the same frame.
#pragma once
#include <cstdint>
#include <string>

#include "spooler/observer.h"

class Reconnection {
public:
    // observer hears when the line fails and when it answers again.
    explicit Reconnection(ExecutionObserver& observer) : observer_(observer) {}

    // Why the device of the open port is gone; empty while it is there.
    std::string GoneReason();
    // Why a network line that said nothing at all since exchangeStarted is taken for lost; empty
    // otherwise.
    std::string SilentReason(uint32_t exchangeStarted);
    // Closes the port and opens the same path again after firstMs, blocking between tries.
    void Reopen(long firstMs);
    // Once the device has gone: the loss said once, the port opened again, the return said once.
    void Reconnect(const std::string& why);
    // Between files or jobs: a device that went away while the port was idle is noticed now and
    // opened again (blocking until it is back, as during an exchange).
    void CheckIdle();

private:
    ExecutionObserver& observer_;
};
