// Telnet (RFC 854) with its COM-PORT-OPTION (RFC 2217): one codec for both ends of a serial line
// on the network, the client behind the emulated UART (src/pc) and the emulator's server
// (src/sim). The codec takes the peer's stream apart into data, option negotiation and
// subnegotiations, and answers the peer's requests from a table of the options this end supports
// (the simple form of RFC 1143: only a change of state is answered, never an answer to a request
// of ours, so that the two ends cannot echo each other for ever). What an option means is the
// owner's, told through the codec's Handler; the Put functions build what the owner sends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace telnet {

// Commands.
inline constexpr uint8_t kSE = 240, kNOP = 241, kSB = 250, kWILL = 251, kWONT = 252, kDO = 253,
                         kDONT = 254, kIAC = 255;
// Options.
inline constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers and notifies with the
// same code plus kServerReply.
inline constexpr uint8_t kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3,
                         kSetStopSize = 4, kSetControl = 5, kNotifyLineState = 6,
                         kNotifyModemState = 7, kFlowControlSuspend = 8, kFlowControlResume = 9,
                         kSetLineStateMask = 10, kSetModemStateMask = 11, kPurgeData = 12;
inline constexpr uint8_t kServerReply = 100;

// Values of kSetParity and kSetStopSize (0 asks for the value in force).
inline constexpr uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                         kParitySpace = 5;
inline constexpr uint8_t kStopBits1 = 1, kStopBits2 = 2, kStopBits15 = 3;
// Values of kSetControl: outbound flow control 0 to 3, break 4 to 6, DTR 7 to 9, RTS 10 to 12,
// inbound flow control 13 to 19; the first of each group asks for the state in force.
inline constexpr uint8_t kControlNoFlow = 1, kControlBreakRequest = 4, kControlBreakOn = 5,
                         kControlBreakOff = 6, kControlDtrRequest = 7, kControlDtrOn = 8,
                         kControlDtrOff = 9, kControlRtsRequest = 10, kControlRtsOn = 11,
                         kControlRtsOff = 12, kControlInboundRequest = 13, kControlLast = 19;
// Values of kPurgeData: the server's buffer of what the device received, of what it is to send,
// or both.
inline constexpr uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;
// Line state bits (as a UART's LSR has them) and modem state bits (as its MSR).
inline constexpr uint8_t kLineOverrun = 0x02, kLineParityError = 0x04, kLineFramingError = 0x08,
                         kLineBreak = 0x10;
inline constexpr uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemRi = 0x40, kModemDcd = 0x80;

// Who performs an option: this end (WILL, WONT; asked with DO, DONT), or the peer.
enum class Side { Us, Peer };

// An option this end supports, and on which side.
struct Option {
    uint8_t code;
    bool weWill;  // this end performs it when the peer asks (DO answered WILL)
    bool weDo;    // the peer may perform it (WILL answered DO)
};

class Codec {
public:
    // What the owner does with what the peer sends.
    class Handler {
    public:
        // A byte of data.
        virtual void Deliver(uint8_t byte) = 0;
        // Bytes for the peer: answers to its requests, and this end's own requests.
        virtual void Send(const uint8_t* bytes, std::size_t n) = 0;
        // A complete subnegotiation: the option, then its value with IAC undoubled. One longer than
        // kMaxSubnegotiation, or broken off by another command, never arrives.
        virtual void Subnegotiation(const uint8_t* bytes, std::size_t n) = 0;
        // The peer spoke of an option of the table (a request, or the answer to ours): whether the
        // option is in force on that side now.
        virtual void Negotiated(uint8_t option, Side side, bool on) = 0;

    protected:
        ~Handler() = default;
    };

    static constexpr std::size_t kMaxSubnegotiation = 64;  // longer ones are garbage

    // options: what this end supports (at most kMaxOptions); it must outlive the codec, and so
    // must handler.
    Codec(std::span<const Option> options, Handler& handler);
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // A request of this end (kWILL, kWONT, kDO or kDONT): sent now; the peer's answer is not
    // answered again.
    void Request(uint8_t verb, uint8_t option);
    // Bytes from the peer, in any pieces.
    void Take(const uint8_t* bytes, std::size_t n);
    // Whether an option of the table is in force on a side.
    bool On(uint8_t option, Side side) const;

    static constexpr std::size_t kMaxOptions = 8;

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    struct OptionState {
        bool us = false, peer = false;            // in force
        bool askedUs = false, askedPeer = false;  // a request of ours awaits its answer
    };

    int Find(uint8_t option) const;
    void Negotiate(uint8_t verb, uint8_t option);
    void SendCommand(uint8_t verb, uint8_t option);

    std::span<const Option> options_;
    Handler* handler_;
    OptionState states_[kMaxOptions] = {};
    State state_ = State::Data;
    uint8_t verb_ = 0;
    uint8_t sub_[kMaxSubnegotiation] = {};
    std::size_t subLength_ = 0;
    bool subOverflow_ = false;
};

// Appends byte as data: itself, and an IAC doubled.
template <class Bytes>
void PutData(Bytes& out, uint8_t byte) {
    out.push_back(byte);
    if (byte == kIAC) out.push_back(byte);
}

// Appends IAC verb option.
template <class Bytes>
void PutCommand(Bytes& out, uint8_t verb, uint8_t option) {
    out.push_back(kIAC);
    out.push_back(verb);
    out.push_back(option);
}

// Appends IAC SB option command value IAC SE, with every IAC in the value doubled.
template <class Bytes>
void PutSub(Bytes& out, uint8_t option, uint8_t command, std::span<const uint8_t> value) {
    out.push_back(kIAC);
    out.push_back(kSB);
    out.push_back(option);
    out.push_back(command);
    for (uint8_t b : value) PutData(out, b);
    out.push_back(kIAC);
    out.push_back(kSE);
}
template <class Bytes>
void PutSub(Bytes& out, uint8_t option, uint8_t command, std::initializer_list<uint8_t> value) {
    PutSub(out, option, command, std::span<const uint8_t>(value.begin(), value.size()));
}

}  // namespace telnet
