// Lines beyond the local port: a device server reached over TCP, either as a raw byte stream
// (socket://HOST:PORT; the speed is the server's own setting) or with the telnet COM-PORT-OPTION
// of RFC 2217 (rfc2217://HOST:PORT; speed, format, break, DTR and RTS travel to the server, modem
// and line state come back). The UART drives either exactly as it drives a tty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/line_backend.h"
#include "telnet/telnet.h"

namespace pc::detail {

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

// The client side of RFC 2217 over the telnet codec: what the UART sets becomes COM-PORT-OPTION
// commands in out, what the server sends becomes received characters (with the line errors it
// notified), answers to the server and the modem state. Bad input (unknown commands, overlong or
// broken subnegotiations) is dropped.
class Rfc2217Client final : private telnet::Codec::Handler {
public:
    Rfc2217Client();
    Rfc2217Client(const Rfc2217Client&) = delete;
    Rfc2217Client& operator=(const Rfc2217Client&) = delete;

    // The opening requests: COM-PORT-OPTION and binary mode both ways, no flow control, and the
    // line and modem states to be notified.
    void Start(std::vector<uint8_t>& out);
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
    void Deliver(uint8_t byte) override;
    void Send(const uint8_t* bytes, std::size_t n) override;
    void Subnegotiation(const uint8_t* bytes, std::size_t n) override;
    void Negotiated(uint8_t option, telnet::Side side, bool on) override;

    telnet::Codec codec_;
    // Where what the codec finds goes while it takes the server's bytes.
    RxQueue* rx_ = nullptr;
    std::vector<uint8_t>* out_ = nullptr;

    bool accepted_ = false, refused_ = false;
    uint8_t msr_ = telnet::kModemCts | telnet::kModemDsr | telnet::kModemDcd;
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

}  // namespace pc::detail
