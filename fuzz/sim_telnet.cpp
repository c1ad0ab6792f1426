// The emulator's telnet and COM port option server on whatever a host sends, cut into reads at
// the places the input gives; and the controller's data, escaped for the socket, reads back
// unchanged through a fresh server.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/rfc2217.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t chunk = 1 + data[0] % 16;
    sim::Rfc2217Server server;
    std::string greeting = server.Greeting();
    std::vector<sim::Rfc2217Server::Data> out;
    std::string reply;
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = std::min(chunk, size - at);
        server.Take(data + at, n, 9600, &out, &reply);
        if (server.HostSpeed() < 0) std::abort();
        server.LineState(0x08);
    }

    std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string encoded = sim::Rfc2217Server::Encode(raw);
    sim::Rfc2217Server fresh;
    std::vector<sim::Rfc2217Server::Data> back;
    std::string answers;
    fresh.Take(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), 9600, &back,
               &answers);
    std::string joined;
    for (const auto& d : back) joined += d.bytes;
    if (joined != raw || !answers.empty()) std::abort();
    return 0;
}
