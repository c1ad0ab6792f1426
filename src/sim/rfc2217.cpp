#include "sim/rfc2217.h"

namespace sim {

using namespace telnet;

namespace {

// Binary both ways, no go-ahead, and the COM port option, which either side may be said to do.
constexpr Option kOptions[] = {
    {kBinary, true, true},
    {kSuppressGoAhead, true, true},
    {kComPort, true, true},
};

std::string BigEndian32(unsigned long v) {
    return std::string{static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

}  // namespace

Rfc2217Server::Rfc2217Server() : codec_(kOptions, *this) {}

std::string Rfc2217Server::Encode(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) PutData(out, static_cast<uint8_t>(c));
    return out;
}

std::string Rfc2217Server::Greeting() {
    std::string out;
    reply_ = &out;
    codec_.Request(kWILL, kBinary);
    codec_.Request(kDO, kBinary);
    codec_.Request(kDO, kComPort);
    reply_ = nullptr;
    return out;
}

unsigned Rfc2217Server::Take(const uint8_t* bytes, size_t n, long lineSpeed,
                             std::vector<Rfc2217Server::Data>* data, std::string* reply) {
    data_ = data;
    reply_ = reply;
    lineSpeed_ = lineSpeed;
    purge_ = kPurgeNone;
    codec_.Take(bytes, n);
    data_ = nullptr;
    reply_ = nullptr;
    return purge_;
}

void Rfc2217Server::Deliver(uint8_t byte) {
    if (data_->empty() || data_->back().hostSpeed != baud_) data_->push_back({baud_, {}});
    data_->back().bytes += static_cast<char>(byte);
}

void Rfc2217Server::Send(const uint8_t* bytes, std::size_t n) {
    reply_->append(reinterpret_cast<const char*>(bytes), n);
}

bool Rfc2217Server::ComPortAgreed() const {
    return codec_.On(kComPort, Side::Us) || codec_.On(kComPort, Side::Peer);
}

void Rfc2217Server::Negotiated(uint8_t, Side, bool) {
    if (ComPortAgreed() && !modemSent_) {
        // The controller's modem lines, once, when the host starts to speak of the port.
        *reply_ += ModemState();
        modemSent_ = true;
    }
}

std::string Rfc2217Server::Reply(uint8_t command, const std::string& value) const {
    std::string r;
    PutSub(r, kComPort, static_cast<uint8_t>(command + kServerReply),
           std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
    return r;
}

std::string Rfc2217Server::ModemState() const {
    uint8_t bits = (kModemCts | kModemDsr | kModemDcd) & modemMask_;
    return bits ? Reply(kNotifyModemState, std::string(1, static_cast<char>(bits))) : "";
}

std::string Rfc2217Server::LineState(uint8_t bits) const {
    bits &= lineMask_;
    return ComPortAgreed() && bits
               ? Reply(kNotifyLineState, std::string(1, static_cast<char>(bits)))
               : "";
}

void Rfc2217Server::Subnegotiation(const uint8_t* bytes, std::size_t n) {
    if (n < 2 || bytes[0] != kComPort) return;
    uint8_t command = bytes[1];
    std::string value(reinterpret_cast<const char*>(bytes + 2), n - 2);
    bool one = value.size() == 1;
    uint8_t v = one ? static_cast<uint8_t>(value[0]) : 0;
    auto answer = [&](uint8_t current) {
        *reply_ += Reply(command, std::string(1, static_cast<char>(current)));
    };
    switch (command) {
    case kSignature:
        if (value.empty())
            *reply_ += Reply(command, "fiscalsim");  // the host's own needs no answer
        return;
    case kSetBaudRate: {
        if (value.size() == 4) {
            unsigned long bps = 0;
            for (char c : value) bps = (bps << 8) | static_cast<uint8_t>(c);
            if (bps) baud_ = static_cast<long>(bps);  // 0 asks for the speed in force
        }
        *reply_ +=
            Reply(command, BigEndian32(static_cast<unsigned long>(baud_ ? baud_ : lineSpeed_)));
        return;
    }
    case kSetDataSize:
        if (one && v >= 5 && v <= 8) dataSize_ = v;
        answer(dataSize_);
        return;
    case kSetParity:
        if (one && v >= kParityNone && v <= kParitySpace) parity_ = v;
        answer(parity_);
        return;
    case kSetStopSize:
        if (one && v >= kStopBits1 && v <= kStopBits15) stopSize_ = v;
        answer(stopSize_);
        return;
    case kSetControl: {
        if (!one) return;
        // Requests (the first value of each group) are answered with the state of their group;
        // settings change it.
        uint8_t* group = nullptr;
        bool request = false;
        if (v < kControlBreakRequest)
            group = &flowOut_, request = v == 0;
        else if (v < kControlDtrRequest)
            group = &breakState_, request = v == kControlBreakRequest;
        else if (v < kControlRtsRequest)
            group = &dtr_, request = v == kControlDtrRequest;
        else if (v < kControlInboundRequest)
            group = &rts_, request = v == kControlRtsRequest;
        else if (v <= kControlLast)
            group = &flowIn_, request = v == kControlInboundRequest;
        if (!group) return;
        if (!request) *group = v;
        answer(*group);
        return;
    }
    case kSetLineStateMask:
        if (one) lineMask_ = v;
        answer(lineMask_);
        return;
    case kSetModemStateMask:
        if (one) modemMask_ = v;
        answer(modemMask_);
        return;
    case kPurgeData:
        if (!one || v < kPurgeReceive || v > kPurgeBoth) return;
        answer(v);
        // Receive: the server's receive buffer (the controller's data not yet sent to the host);
        // transmit: its transmit buffer (the host's data not yet at the controller); or both.
        purge_ |= (v & kPurgeReceive ? kPurgeToHost : kPurgeNone) |
                  (v & kPurgeTransmit ? kPurgeFromHost : kPurgeNone);
        return;
    default:
        // Notices and flow control suspend/resume from the host, and unknown commands.
        return;
    }
}

}  // namespace sim
