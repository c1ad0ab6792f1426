// The server side of telnet with the COM port option, as a serial device server speaks it: the
// host's data comes out of the byte stream with its commands taken away, and the controller's
// data goes in with every 0xFF doubled. The host may set the line (speed, data size, parity, stop
// bits, flow control, DTR, RTS, break) and purge buffers; each setting is answered with the
// server's code (the command's plus 100) and the value now in force. The telnet itself is the
// codec the client shares (telnet/telnet.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telnet/telnet.h"

namespace sim {

class Rfc2217Server final : private telnet::Codec::Handler {
public:
    // Host data that arrived while the host's line was at one speed (0: never set, the line's own).
    struct Data {
        long hostSpeed;
        std::string bytes;
    };
    // What a purge asked for.
    static constexpr unsigned kPurgeNone = 0, kPurgeFromHost = 1, kPurgeToHost = 2;

    Rfc2217Server();

    // The opening offers: binary both ways, and the COM port option.
    std::string Greeting();
    // Takes bytes from the socket. Host data goes to *data (runs split where the speed changes),
    // answers for the host to *reply; the purges asked for are returned. lineSpeed is the
    // controller's own, the answer to a speed query while the host has set none.
    unsigned Take(const uint8_t* bytes, size_t n, long lineSpeed, std::vector<Data>* data,
                  std::string* reply);
    // The controller's data as it goes on the socket.
    static std::string Encode(const std::string& bytes);
    // A line state notice for the host, or "" when its mask hides it.
    std::string LineState(uint8_t bits) const;
    long HostSpeed() const { return baud_; }

private:
    telnet::Codec codec_;
    // Where what the codec finds goes during one Take (or Greeting).
    std::vector<Data>* data_ = nullptr;
    std::string* reply_ = nullptr;
    long lineSpeed_ = 0;
    unsigned purge_ = kPurgeNone;

    bool modemSent_ = false;
    // The line as the host set it (0: never set).
    long baud_ = 0;
    uint8_t dataSize_ = 8, parity_ = telnet::kParityNone, stopSize_ = telnet::kStopBits1;
    uint8_t flowOut_ = telnet::kControlNoFlow, flowIn_ = 14, breakState_ = telnet::kControlBreakOff,
            dtr_ = telnet::kControlDtrOn, rts_ = telnet::kControlRtsOn;
    uint8_t lineMask_ = 0, modemMask_ = 0xFF;

    bool ComPortAgreed() const;
    void Deliver(uint8_t byte) override;
    void Send(const uint8_t* bytes, std::size_t n) override;
    void Subnegotiation(const uint8_t* bytes, std::size_t n) override;
    void Negotiated(uint8_t option, telnet::Side side, bool on) override;
    std::string Reply(uint8_t command, const std::string& value) const;
    std::string ModemState() const;
};

}  // namespace sim
