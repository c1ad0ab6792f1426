/*
 * Runs a byte-at-a-time state machine over the peer's stream and hands the results to the handler.
 * Take passes data on directly, collects subnegotiations in a fixed buffer and sends each verb and
 * option pair to Negotiate, which updates the state of that option's side and replies if needed.
 * State, verb and buffer live in the object, so a sequence may be split between calls at any byte.
 */
#include "telnet/telnet.h"

#include <algorithm>

namespace telnet {

// Cutting the table to kMaxOptions keeps every index from Find inside states_.
Codec::Codec(std::span<const Option> options, Handler& handler)
    : options_(options.first(std::min(options.size(), kMaxOptions))), handler_(&handler) {}

int Codec::Find(uint8_t option) const {
    for (std::size_t i = 0; i < options_.size(); ++i)
        if (options_[i].code == option) return static_cast<int>(i);
    return -1;
}

bool Codec::On(uint8_t option, Side side) const {
    int i = Find(option);
    if (i < 0) return false;
    return side == Side::Us ? states_[i].us : states_[i].peer;
}

void Codec::SendCommand(uint8_t verb, uint8_t option) {
    const uint8_t command[] = {kIAC, verb, option};
    handler_->Send(command, sizeof command);
}

void Codec::Request(uint8_t verb, uint8_t option) {
    int i = Find(option);
    if (i >= 0) {
        // WILL and WONT speak of this end and DO and DONT of the peer; the mark makes Negotiate
        // take the next matching verb as the answer.
        if (verb == kWILL || verb == kWONT)
            states_[i].askedUs = true;
        else
            states_[i].askedPeer = true;
    }
    SendCommand(verb, option);
}

void Codec::Negotiate(uint8_t verb, uint8_t option) {
    const Side side = verb == kWILL || verb == kWONT ? Side::Peer : Side::Us;
    const bool enable = verb == kWILL || verb == kDO;
    const uint8_t yes = side == Side::Peer ? kDO : kWILL;
    const uint8_t no = side == Side::Peer ? kDONT : kWONT;
    int i = Find(option);
    if (i < 0) {
        if (enable) SendCommand(no, option);  // not supported: refused, and off it stays
        return;
    }
    OptionState& s = states_[i];
    bool& on = side == Side::Peer ? s.peer : s.us;
    bool& asked = side == Side::Peer ? s.askedPeer : s.askedUs;
    const bool allowed = side == Side::Peer ? options_[i].weDo : options_[i].weWill;
    if (enable && !allowed) {
        SendCommand(no, option);
    } else if (enable != on) {
        on = enable;
        // After Request(kDO, 0), the peer's WILL 0 turns the option on and sends nothing; unasked,
        // the same WILL is answered DO. A repeated WILL changes no state, so it gets no reply.
        if (!asked) SendCommand(enable ? yes : no, option);
    }
    asked = false;
    handler_->Negotiated(option, side, on);
}

void Codec::Take(const uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == kIAC)
                state_ = State::Iac;
            else
                handler_->Deliver(b);
            break;
        case State::Iac:
            state_ = State::Data;
            if (b == kIAC) {
                handler_->Deliver(b);  // a doubled IAC: the data byte 0xFF
            } else if (b >= kWILL) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSB) {
                subLength_ = 0;
                subOverflow_ = false;
                state_ = State::Sub;
            }
            // NOP, go-ahead, data mark, break, AYT and the like, an SE out of place or a byte that
            // is no command: nothing to do.
            break;
        case State::Option:
            state_ = State::Data;
            Negotiate(verb_, b);
            break;
        case State::Sub:
        case State::SubIac:
            if (state_ == State::Sub && b == kIAC) {
                state_ = State::SubIac;
                break;
            }
            if (state_ == State::SubIac && b == kSE) {
                state_ = State::Data;
                if (!subOverflow_) handler_->Subnegotiation(sub_, subLength_);
                break;
            }
            if (state_ == State::SubIac && b != kIAC) {
                // A command inside a subnegotiation breaks it off; the command counts.
                state_ = State::Iac;
                // Steps back so that the loop reads this byte again in state Iac: in IAC SB 44 IAC
                // WILL 0, WILL becomes the verb. At i = 0 the unsigned index wraps and the loop's
                // increment brings it back to 0.
                --i;
                break;
            }
            state_ = State::Sub;  // a value byte, or a doubled IAC inside the value
            // The option byte counts too: the 65th byte sets the overflow flag, and the rest is
            // read but dropped until the closing IAC SE.
            if (subLength_ < kMaxSubnegotiation)
                sub_[subLength_++] = b;
            else
                subOverflow_ = true;
            break;
        }
    }
}

}  // namespace telnet
