// Lines beyond the local port: a device server reached over TCP, either as a raw byte stream
// (socket://HOST:PORT; the speed is the server's own setting) or with the telnet COM-PORT-OPTION
// of RFC 2217 (rfc2217://HOST:PORT; speed, format, break, DTR and RTS travel to the server, modem
// and line state come back). The UART drives either exactly as it drives a tty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::detail {

class RxQueue;

enum class NetKind { Raw, Rfc2217 };

struct NetAddress {
    NetKind kind = NetKind::Raw;
    std::string host;
    std::string port;
};

// true when text has one of the URL forms (whether or not it is valid); then *error tells what
// is wrong with it, or is empty and *out holds the address.
bool IsLineUrl(const std::string& text);
bool ParseLineUrl(const std::string& text, NetAddress* out, std::string* error);

// The telnet and RFC 2217 side of a network line: what the program sends is encoded into out,
// what the server sends is decoded into received characters, answers to the server and the
// modem state. Bad input (unknown commands, overlong or broken sub-negotiations) is dropped.
class NetCodec {
public:
    constexpr NetCodec() = default;
    constexpr explicit NetCodec(NetKind kind) : kind_(kind) {}

    NetKind kind() const { return kind_; }
    // The opening requests: COM-PORT-OPTION and binary mode both ways, no flow control.
    void Start(std::vector<uint8_t>& out);
    void Data(uint8_t byte, std::vector<uint8_t>& out) const;
    void Receive(const uint8_t* bytes, std::size_t n, RxQueue& rx, std::vector<uint8_t>& out);

    // The UART's settings as the server's: bps, and LCR's word length, stop bits and parity.
    // Line errors notified until the server confirms a change are dropped, as after a purge of
    // the receiver.
    void SetFormat(long bps, uint8_t lcr, std::vector<uint8_t>& out);
    void SetBreak(bool on, std::vector<uint8_t>& out);
    void SetModemLines(bool dtr, bool rts, std::vector<uint8_t>& out);
    void Purge(bool receive, bool transmit, std::vector<uint8_t>& out);

    // The negotiation of COM-PORT-OPTION: the server agreed, or refused it.
    bool accepted() const { return accepted_; }
    bool refused() const { return refused_; }
    // MSR status bits (CTS, DSR, RI, DCD) as last notified; CTS, DSR and DCD until then.
    uint8_t modemStatus() const { return msr_; }
    long serverBaud() const { return serverBaud_; }  // the speed the server last confirmed

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    void Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
    void SubNegotiation(RxQueue& rx);

    NetKind kind_ = NetKind::Raw;
    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    bool subOverflow_ = false;
    bool accepted_ = false, refused_ = false;
    bool willBinary_ = false, doBinary_ = false;
    uint8_t msr_ = 0xB0;         // CTS, DSR and DCD
    uint8_t pendingErrors_ = 0;  // line state notified: for the next character
    // Answers still due from the server to changes of speed and of format and to purges of what
    // it received. Line errors it notifies before those answers concern characters of before the
    // change (the server takes commands in order): they must not mark a later character.
    enum Change { kSpeed, kFormat, kPurge, kChanges };
    int settling_[kChanges] = {};
    void Settle(Change change);
    bool Settling() const;
    long serverBaud_ = 0;
    long lastBaud_ = -1;
    int lastFormat_ = -1;
};

// After each read from a connection: acknowledge what arrives at once instead of after the
// kernel's delayed-acknowledgement pause. A device server that coalesces small writes (Nagle's rule,
// the default of many) holds the controller's answer back until our acknowledgement of its ACK byte
// comes: without this, some 40 ms each exchange.
void NetAckAtOnce(int fd);

// Connects to the address (waiting in poll for at most timeoutMs) and, for RFC 2217, negotiates
// COM-PORT-OPTION. Returns the connected non-blocking socket, or -1 with *error set. Characters
// the server sent meanwhile are in rx, and codec holds the state of the negotiation.
int NetConnect(const NetAddress& address, NetCodec& codec, RxQueue& rx, int timeoutMs,
               std::string* error);

}  // namespace pc::detail
