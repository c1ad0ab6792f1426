#include "sim/rfc2217.h"

namespace sim {

using namespace telnet;

namespace {

constexpr size_t kMaxSubnegotiation = 64;  // longer ones are garbage: read to their end, dropped

bool Supported(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

std::string Command(uint8_t verb, uint8_t option) {
    return std::string{static_cast<char>(kIAC), static_cast<char>(verb), static_cast<char>(option)};
}

std::string BigEndian32(unsigned long v) {
    return std::string{static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

}  // namespace

std::string Rfc2217Server::Encode(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out += c;
        if (static_cast<uint8_t>(c) == kIAC) out += c;
    }
    return out;
}

std::string Rfc2217Server::Greeting() {
    askedUs_[kBinary] = askedHim_[kBinary] = askedHim_[kComPort] = true;
    return Command(kWILL, kBinary) + Command(kDO, kBinary) + Command(kDO, kComPort);
}

unsigned Rfc2217Server::Take(const uint8_t* bytes, size_t n, long lineSpeed,
                             std::vector<Data>* data, std::string* reply) {
    unsigned purge = kPurgeNone;
    auto deliver = [&](uint8_t b) {
        if (data->empty() || data->back().hostSpeed != baud_) data->push_back({baud_, {}});
        data->back().bytes += static_cast<char>(b);
    };
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == kIAC)
                state_ = State::Iac;
            else
                deliver(b);
            break;
        case State::Iac:
            state_ = State::Data;
            if (b == kIAC) {
                deliver(b);
            } else if (b >= kWILL) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSB) {
                sub_.clear();
                subOverflow_ = false;
                state_ = State::Sub;
            }
            // NOP, go-ahead, data mark, break, AYT and the like, an SE out of place or a byte that
            // is no command: nothing to do.
            break;
        case State::Option:
            Negotiate(verb_, b, reply);
            state_ = State::Data;
            break;
        case State::Sub:
        case State::SubIac:
            if (state_ == State::Sub && b == kIAC) {
                state_ = State::SubIac;
                break;
            }
            if (state_ == State::SubIac && b == kSE) {
                purge |= Subnegotiation(lineSpeed, reply);
                state_ = State::Data;
                break;
            }
            if (state_ == State::SubIac && b != kIAC) {
                // A command inside a subnegotiation breaks it off; the command counts.
                state_ = State::Iac;
                --i;
                break;
            }
            state_ = State::Sub;
            if (sub_.size() < kMaxSubnegotiation)
                sub_ += static_cast<char>(b);
            else
                subOverflow_ = true;
            break;
        }
    }
    return purge;
}

void Rfc2217Server::Negotiate(uint8_t verb, uint8_t option, std::string* reply) {
    // One side of the option: the host's (WILL/WONT, answered DO/DONT) or ours (DO/DONT, answered
    // WILL/WONT). Only a change of state is answered, and not when it answers a request of ours,
    // so that the two ends never echo each other for ever.
    bool him = verb == kWILL || verb == kWONT;
    bool enable = verb == kWILL || verb == kDO;
    bool& on = him ? him_[option] : us_[option];
    bool& asked = him ? askedHim_[option] : askedUs_[option];
    uint8_t yes = him ? kDO : kWILL, no = him ? kDONT : kWONT;
    if (enable && !Supported(option)) {
        *reply += Command(no, option);
    } else if (enable != on) {
        on = enable;
        if (!asked) *reply += Command(enable ? yes : no, option);
    }
    asked = false;
    comPort_ = us_[kComPort] || him_[kComPort];
    if (comPort_ && !modemSent_) {
        // The controller's modem lines, once, when the host starts to speak of the port.
        *reply += ModemState();
        modemSent_ = true;
    }
}

std::string Rfc2217Server::Reply(uint8_t command, const std::string& value) const {
    std::string r{static_cast<char>(kIAC), static_cast<char>(kSB), static_cast<char>(kComPort),
                  static_cast<char>(command + kServerReply)};
    r += Encode(value);
    r += static_cast<char>(kIAC);
    r += static_cast<char>(kSE);
    return r;
}

std::string Rfc2217Server::ModemState() const {
    uint8_t bits = (kModemCts | kModemDsr | kModemDcd) & modemMask_;
    return bits ? Reply(kNotifyModemState, std::string(1, static_cast<char>(bits))) : "";
}

std::string Rfc2217Server::LineState(uint8_t bits) const {
    bits &= lineMask_;
    return comPort_ && bits ? Reply(kNotifyLineState, std::string(1, static_cast<char>(bits))) : "";
}

unsigned Rfc2217Server::Subnegotiation(long lineSpeed, std::string* reply) {
    if (subOverflow_ || sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kComPort)
        return kPurgeNone;
    uint8_t command = static_cast<uint8_t>(sub_[1]);
    std::string value = sub_.substr(2);
    bool one = value.size() == 1;
    uint8_t v = one ? static_cast<uint8_t>(value[0]) : 0;
    auto answer = [&](uint8_t current) {
        *reply += Reply(command, std::string(1, static_cast<char>(current)));
    };
    switch (command) {
    case kSignature:
        if (value.empty()) *reply += Reply(command, "fiscalsim");  // the host's own needs no answer
        return kPurgeNone;
    case kSetBaudRate: {
        if (value.size() == 4) {
            unsigned long bps = 0;
            for (char c : value) bps = (bps << 8) | static_cast<uint8_t>(c);
            if (bps) baud_ = static_cast<long>(bps);  // 0 asks for the speed in force
        }
        *reply +=
            Reply(command, BigEndian32(static_cast<unsigned long>(baud_ ? baud_ : lineSpeed)));
        return kPurgeNone;
    }
    case kSetDataSize:
        if (one && v >= 5 && v <= 8) dataSize_ = v;
        answer(dataSize_);
        return kPurgeNone;
    case kSetParity:
        if (one && v >= 1 && v <= 5) parity_ = v;
        answer(parity_);
        return kPurgeNone;
    case kSetStopSize:
        if (one && v >= 1 && v <= 3) stopSize_ = v;
        answer(stopSize_);
        return kPurgeNone;
    case kSetControl: {
        if (!one) return kPurgeNone;
        // Requests (0, 4, 7, 10, 13) are answered with the state of their group; settings change it.
        uint8_t* group = nullptr;
        bool request = false;
        if (v <= 3)
            group = &flowOut_, request = v == 0;
        else if (v <= 6)
            group = &breakState_, request = v == 4;
        else if (v <= 9)
            group = &dtr_, request = v == 7;
        else if (v <= 12)
            group = &rts_, request = v == 10;
        else if (v <= 19)
            group = &flowIn_, request = v == 13;
        if (!group) return kPurgeNone;
        if (!request) *group = v;
        answer(*group);
        return kPurgeNone;
    }
    case kSetLineStateMask:
        if (one) lineMask_ = v;
        answer(lineMask_);
        return kPurgeNone;
    case kSetModemStateMask:
        if (one) modemMask_ = v;
        answer(modemMask_);
        return kPurgeNone;
    case kPurgeData:
        if (!one || v < 1 || v > 3) return kPurgeNone;
        answer(v);
        // 1: the server's receive buffer (the controller's data not yet sent to the host);
        // 2: its transmit buffer (the host's data not yet at the controller); 3: both.
        return (v & 1 ? kPurgeToHost : kPurgeNone) | (v & 2 ? kPurgeFromHost : kPurgeNone);
    default:
        // Notices and flow control suspend/resume from the host, and unknown commands.
        return kPurgeNone;
    }
}

}  // namespace sim
