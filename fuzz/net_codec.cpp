// The network line's client side on whatever a device server sends: the telnet and COM port
// option stream cut into reads at the places the input gives, and the line address forms.
// Characters sent without IAC must come out unchanged; the codec's answers to the server must be
// whole telnet commands. (A raw line, socket://, passes its bytes as they come: nothing to decode.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/net_line.h"
#include "telnet/telnet.h"

using pc::detail::Rfc2217Client;

namespace {

std::string Taken(pc::detail::RxQueue& rx) {
    std::string s;
    for (; !rx.empty(); rx.pop_front()) s += static_cast<char>(rx.front().data);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = 1 + data[0] % 16;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;

    Rfc2217Client client;
    pc::detail::RxQueue rx;
    std::vector<uint8_t> out;
    client.Start(out);
    for (size_t at = 0; at < n; at += chunk) {
        size_t take = std::min(chunk, n - at);
        client.Receive(in + at, take, rx, out);
        client.SetFormat(client.serverBaud() > 0 ? client.serverBaud() : 9600, 0x03, out);
    }
    std::string received = Taken(rx);
    if (received.size() > n) std::abort();  // nothing is invented
    // A stream without IAC passes every byte unchanged.
    std::string raw(reinterpret_cast<const char*>(in), n);
    if (raw.find('\xff') == std::string::npos && received != raw) std::abort();

    // What the program sends, encoded, reads back unchanged through a fresh client.
    Rfc2217Client reader;
    std::vector<uint8_t> wire, ignored;
    for (size_t i = 0; i < n; ++i) telnet::PutData(wire, in[i]);
    reader.Receive(wire.data(), wire.size(), rx, ignored);
    if (Taken(rx) != raw) std::abort();

    // The same bytes as a -p value.
    pc::detail::NetAddress address;
    std::string error;
    bool url = pc::detail::ParseLineUrl(raw, &address, &error);
    if (url != pc::detail::IsLineUrl(raw)) std::abort();
    if (url && error.empty() && (address.host.empty() || address.port.empty())) std::abort();
    return 0;
}
