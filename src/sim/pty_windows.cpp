// Windows has no pseudo-terminals: the emulator's own place there is a TCP port of the loopback
// address, spoken to with RFC 2217 so that the host's line speed reaches it as a tty's would.
#include "sim/sim.h"

namespace sim {

bool Pty::Open(long, std::string* error) {
    *error = "Windows no tiene seudoterminales: use -r o -R (un puerto TCP)";
    return false;
}

void Pty::Close() {}

bool Runner::Start(const Options& options, std::string* error) {
    ListenAddress loopback;
    loopback.host = "127.0.0.1";
    loopback.port = "0";
    loopback.wire = Wire::Rfc2217;
    return Listen(options, loopback, error);
}

}  // namespace sim
