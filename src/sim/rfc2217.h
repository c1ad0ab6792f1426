// The server side of telnet with the COM port option, as a serial device server speaks it: the
// host's data comes out of the byte stream with its commands taken away, and the controller's
// data goes in with every 0xFF doubled. The host may set the line (speed, data size, parity, stop
// bits, flow control, DTR, RTS, break) and purge buffers; each setting is answered with the
// server's code (the command's plus 100) and the value now in force.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

namespace telnet {
inline constexpr uint8_t kSE = 240, kNOP = 241, kSB = 250, kWILL = 251, kWONT = 252, kDO = 253,
                         kDONT = 254, kIAC = 255;
inline constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM port commands from the client; the server answers with the same code plus kServerReply.
enum ComPort : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr uint8_t kServerReply = 100;
// Line state bits.
inline constexpr uint8_t kLineFramingError = 0x08;
// Modem state bits: the controller holds CTS, DSR and carrier up while it is on.
inline constexpr uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemDcd = 0x80;
}  // namespace telnet

class Rfc2217Server {
public:
    // Host data that arrived while the host's line was at one speed (0: never set, the line's own).
    struct Data {
        long hostSpeed;
        std::string bytes;
    };
    // What a purge asked for.
    static constexpr unsigned kPurgeNone = 0, kPurgeFromHost = 1, kPurgeToHost = 2;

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
    enum class State { Data, Iac, Option, Sub, SubIac };
    State state_ = State::Data;
    uint8_t verb_ = 0;  // WILL, WONT, DO or DONT awaiting its option
    std::string sub_;   // a subnegotiation being read
    bool subOverflow_ = false;
    // Option states: what we do (WILL) and what the host does (DO), and requests not yet answered.
    bool us_[256] = {}, him_[256] = {}, askedUs_[256] = {}, askedHim_[256] = {};
    bool comPort_ = false;  // COM port option agreed (either way)
    bool modemSent_ = false;
    // The line as the host set it (0: never set).
    long baud_ = 0;
    uint8_t dataSize_ = 8, parity_ = 1, stopSize_ = 1;
    uint8_t flowOut_ = 1, flowIn_ = 14, breakState_ = 6, dtr_ = 8, rts_ = 11;
    uint8_t lineMask_ = 0, modemMask_ = 0xFF;

    void Negotiate(uint8_t verb, uint8_t option, std::string* reply);
    unsigned Subnegotiation(long lineSpeed, std::string* reply);
    std::string Reply(uint8_t command, const std::string& value) const;
    std::string ModemState() const;
};

}  // namespace sim
