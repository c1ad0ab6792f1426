// The network line's client side on whatever a device server sends: the telnet and COM port
// option stream cut into reads at the places the input gives, and the line address forms.
// Characters sent without IAC must come out unchanged; the codec's answers to the server must be
// whole telnet commands.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/net_line.h"

using pc::detail::NetCodec;
using pc::detail::NetKind;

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
    const NetKind kind = (data[0] & 0x80) ? NetKind::Raw : NetKind::Rfc2217;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;

    NetCodec codec(kind);
    pc::detail::RxQueue rx;
    std::vector<uint8_t> out;
    codec.Start(out);
    for (size_t at = 0; at < n; at += chunk) {
        size_t take = std::min(chunk, n - at);
        codec.Receive(in + at, take, rx, out);
        codec.SetFormat(codec.serverBaud() > 0 ? codec.serverBaud() : 9600, 0x03, out);
    }
    std::string received = Taken(rx);
    if (received.size() > n) std::abort();  // nothing is invented
    // Raw lines, and any stream without IAC, pass every byte unchanged.
    std::string raw(reinterpret_cast<const char*>(in), n);
    if ((kind == NetKind::Raw || raw.find('\xff') == std::string::npos) && received != raw)
        std::abort();

    // What the program sends, encoded, reads back unchanged through a fresh client.
    NetCodec sender(kind), reader(kind);
    std::vector<uint8_t> wire, ignored;
    for (size_t i = 0; i < n; ++i) sender.Data(in[i], wire);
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
