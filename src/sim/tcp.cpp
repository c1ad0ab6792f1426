// The address the emulator listens on, as fiscalsim takes it; the listening itself is the
// platform's (tcp_posix.cpp, tcp_windows.cpp).
#include <string>

#include "sim/sim.h"

namespace sim {

// Splits a listening address into host and port, writing *out only when the whole text is valid.
// Text without a colon is taken as the port alone, with the host ListenAddress starts with.
bool ParseListenAddress(const std::string& text, Wire wire, ListenAddress* out,
                        std::string* error) {
    ListenAddress a;
    a.wire = wire;
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find("]:");
        if (close == std::string::npos) {
            *error = "dirección no válida \"" + text + "\" ([dirección IPv6]:puerto)";
            return false;
        }
        // "[::1]:9100" has "]:" at 4, giving host "::1" and port "9100".
        a.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        a.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Checked before std::stol, which throws on text it cannot convert; "70000" passes here and
    // fails the 65535 limit.
    bool digits = !port.empty() && port.size() <= 5 &&
                  port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(port) > 65535 || a.host.empty()) {
        *error = "dirección no válida \"" + text + "\" ([dirección:]puerto, puerto de 0 a 65535)";
        return false;
    }
    a.port = port;
    *out = a;
    return true;
}

}  // namespace sim
