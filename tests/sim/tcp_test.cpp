// The emulator behind a TCP port over loopback: raw bytes, and telnet with the COM port option as
// a host that reaches a serial device server speaks it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frames.h"
#include "telnet/telnet.h"
#include "sim/sim.h"

namespace {

using namespace telnet;

// Takes ints so that zero and values above 127 can be listed plainly. Each one is appended as a
// single char, so a zero byte stays in the string instead of ending it.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// A COM port command from the host, and the server's answer to expect.
std::string ComPort(int command, const std::string& value) {
    // The value goes in exactly as given, with no doubling of 0xFF; the speeds used below hold no
    // such byte.
    return Bytes({kIAC, kSB, kComPort, command}) + value + Bytes({kIAC, kSE});
}
std::string ServerReply(int command, const std::string& value) {
    // The server answers in the same framing, with its command code shifted by kServerReply.
    return ComPort(command + kServerReply, value);
}
std::string Baud(long bps) {
    // Four bytes, highest first: 9600 is 0x2580 and becomes 00 00 25 80.
    return Bytes({static_cast<int>((bps >> 24) & 0xFF), static_cast<int>((bps >> 16) & 0xFF),
                  static_cast<int>((bps >> 8) & 0xFF), static_cast<int>(bps & 0xFF)});
}
// 0xFF doubled, as data travels inside telnet.
std::string Escaped(const std::string& data) {
    std::string s;
    for (char c : data) {
        s += c;
        // Without the cast, 0xFF in a signed char would compare as -1 and never match.
        if (static_cast<unsigned char>(c) == kIAC) s += c;
    }
    return s;
}

// A host connected to the emulator's port.
class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor cannot use ASSERT, which returns from its function, so a failed connect is
        // recorded and the object is still built.
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // Forgetting the descriptor makes a second Close harmless: the destructor also runs after
        // an explicit Close, when the number may already belong to another file.
        fd_ = -1;
    }
    void Send(const std::string& s) {
        // MSG_NOSIGNAL turns a connection closed by the peer into a failed send here, where
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Everything that arrives until the line has been quiet for quietMs.
    std::string Read(int quietMs = 150) {
        std::string got;
        struct pollfd p = {fd_, POLLIN, 0};
        // The wait starts anew after each chunk, so an answer in several pieces is gathered whole.
        // Silence from the start gives an empty string, and a closed connection or an error ends
        // the read early.
        while (poll(&p, 1, quietMs) > 0) {
            char b[512];
            ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) break;
            got.append(b, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
};

class Tcp : public ::testing::Test {
protected:
    void Listen(sim::Wire wire) {
        sim::Options o;
        o.zeroDelay = true;
        sim::ListenAddress a;
        std::string error;
        // Port 0 lets the system pick a free port; the real number is then read back from Where().
        ASSERT_TRUE(sim::ParseListenAddress("0", wire, &a, &error)) << error;
        ASSERT_TRUE(runner_.Listen(o, a, &error)) << error;
        const std::string& where = runner_.Where();
        ASSERT_EQ(
            where.rfind(wire == sim::Wire::Rfc2217 ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:",
                        0),
            0u)
            << where;
        port_ = std::stoi(where.substr(where.rfind(':') + 1));
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        // Stopping comes before the error is read, so an error raised while shutting down also
        // fails the test.
        runner_.Stop();
        EXPECT_EQ(runner_.ThreadError(), "");
    }
    sim::Runner runner_;
    int port_ = 0;
};

const std::string kGreeting =
    Bytes({kIAC, kWILL, kBinary, kIAC, kDO, kBinary, kIAC, kDO, kComPort});
const std::string kModemState =
    ServerReply(kNotifyModemState, Bytes({kModemCts | kModemDsr | kModemDcd}));

TEST_F(Tcp, RawBytesBothWays) {
    Listen(sim::Wire::Bytes);
    Client c(port_);
    c.Send(Frame(0x20, "*"));
    std::string got = c.Read();
    ASSERT_FALSE(got.empty());
    // The ACK byte comes ahead of the answer frame, which Parse then finds in the same bytes.
    EXPECT_EQ(got[0], ACK);
    Answer a = Parse(got);
    ASSERT_TRUE(a.found && a.sumOk) << got;
    EXPECT_EQ(a.seq, 0x20);
    EXPECT_EQ(a.fields[0], "*");
}

TEST_F(Tcp, Rfc2217NegotiatesAndTheHostsSpeedDecidesWhetherBytesAreUnderstood) {
    Listen(sim::Wire::Rfc2217);
    Client c(port_);
    EXPECT_EQ(c.Read(), kGreeting);
    // The host agrees to what was offered: no answers to answers, the modem lines once.
    c.Send(Bytes({kIAC, kWILL, kComPort, kIAC, kWILL, kBinary, kIAC, kDO, kBinary}) +
           ComPort(kSetLineStateMask, Bytes({kLineFramingError})));
    EXPECT_EQ(c.Read(), kModemState + ServerReply(kSetLineStateMask, Bytes({kLineFramingError})));
    // Line settings are answered with the value in force.
    c.Send(ComPort(kSetDataSize, Bytes({0})) + ComPort(kSetParity, Bytes({3})) +
           ComPort(kSetStopSize, Bytes({9})) + ComPort(kSetControl, Bytes({8})) +
           ComPort(kSetControl, Bytes({7})) + ComPort(kPurgeData, Bytes({3})) +
           ComPort(kSetBaudRate, Baud(0)));
    // Values that are not taken get the current one back: data size 0 gives 8, stop size 9 gives
    // 1, control 7 gives the 8 set just before, and speed 0 gives 9600.
    EXPECT_EQ(c.Read(),
              ServerReply(kSetDataSize, Bytes({8})) + ServerReply(kSetParity, Bytes({3})) +
                  ServerReply(kSetStopSize, Bytes({1})) + ServerReply(kSetControl, Bytes({8})) +
                  ServerReply(kSetControl, Bytes({8})) + ServerReply(kPurgeData, Bytes({3})) +
                  ServerReply(kSetBaudRate, Baud(9600)));

    // At another speed the frame is not understood: a framing error, no ACK.
    c.Send(ComPort(kSetBaudRate, Baud(4800)) + Frame(0x21, "*"));
    // The speed command precedes the frame in one send, so its reply comes first. Comparing the
    // whole read also proves that no ACK follows.
    EXPECT_EQ(c.Read(), ServerReply(kSetBaudRate, Baud(4800)) +
                            ServerReply(kNotifyLineState, Bytes({kLineFramingError})));
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 0);

    // At the controller's speed it is; then the controller moves to 19200 after answering.
    c.Send(ComPort(kSetBaudRate, Baud(9600)) + Frame(0x22, "\xa0|19200"));
    std::string got = c.Read();
    // Only the start is compared, because the answer frame follows the ACK in the same read.
    ASSERT_EQ(got.rfind(ServerReply(kSetBaudRate, Baud(9600)) + ACK, 0), 0u) << got;
    Answer a = Parse(got);
    ASSERT_TRUE(a.found && a.sumOk);
    EXPECT_EQ(a.fields[2], "0200");
    // The host is still at 9600 while the controller is now at 19200, so this frame is lost. Its
    // sequence number is used again below, and the count ends at 2: frames 0x22 and 0x23.
    c.Send(Frame(0x23, "*"));
    EXPECT_EQ(c.Read(), ServerReply(kNotifyLineState, Bytes({kLineFramingError})));
    c.Send(ComPort(kSetBaudRate, Baud(19200)) + Frame(0x23, "*"));
    a = Parse(c.Read());
    EXPECT_TRUE(a.found && a.sumOk);
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 2);
    EXPECT_EQ(runner_.emulator()->Speed(), 19200);
}

TEST_F(Tcp, Rfc2217DoublesIacBothWays) {
    Listen(sim::Wire::Rfc2217);
    Client c(port_);
    // Drains the greeting so that the next read holds the answer alone.
    c.Read();
    // A header line holding 0xFF goes in doubled and comes back doubled; checksums count it once.
    const std::string line =
        "A\xff"
        "B";
    // Doubling is applied to the finished frame, after Frame has computed its checksum over the
    // single byte.
    c.Send(Escaped(Frame(0x20, "]|1|" + line, true)));
    Answer set = Parse(c.Read());
    ASSERT_TRUE(set.found && set.sumOk);
    EXPECT_EQ(set.fields[2], "0200");
    c.Send(Escaped(Frame(0x21, "^|1", true)));
    std::string got = c.Read();
    EXPECT_NE(got.find(Escaped("\x1c" + line + "\x03")), std::string::npos) << got;
    std::string data;
    // Undoes the doubling by skipping the byte after each IAC: A FF FF B becomes A FF B. This
    // holds only while the read carries data and no telnet commands.
    for (size_t i = 0; i < got.size(); ++i) {
        data += got[i];
        if (static_cast<unsigned char>(got[i]) == kIAC) ++i;
    }
    Answer a = Parse(data);
    ASSERT_TRUE(a.found && a.sumOk);
    EXPECT_EQ(a.fields.back(), line);
}

TEST_F(Tcp, AHostThatSendsGarbageAndClosesMidFrameLeavesTheNextOneServed) {
    Listen(sim::Wire::Rfc2217);
    {
        Client bad(port_);
        bad.Read();
        bad.Send(Bytes({kIAC, kSB, kComPort, kSetBaudRate}) + std::string(300, '\x55') +
                 Bytes({kIAC, kSE}) + Bytes({kIAC, 1, kIAC, kSE, kIAC, kWILL, 99, kIAC, kDO, 99}));
        // Only the unknown option 99 is answered, WILL with DONT and DO with WONT. The oversized
        // speed command and the stray codes get no reply.
        EXPECT_EQ(bad.Read(), Bytes({kIAC, kDONT, 99, kIAC, kWONT, 99}));
        // Leaves both a frame and a subnegotiation open at the close; neither may carry over into
        // the next connection.
        bad.Send(Frame(0x20, "*").substr(0, 3) + Bytes({kIAC, kSB, kComPort}));
        bad.Close();
    }
    Client c(port_);
    EXPECT_EQ(c.Read(), kGreeting);
    c.Send(Frame(0x21, "*"));
    std::string got = c.Read();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], ACK) << got;
    EXPECT_TRUE(Parse(got).sumOk);
    // The count spans both connections, so 1 shows that the cut frame was never executed.
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 1);
}

TEST(ListenAddress, Parsed) {
    sim::ListenAddress a;
    std::string error;
    ASSERT_TRUE(sim::ParseListenAddress("5000", sim::Wire::Bytes, &a, &error));
    // A port alone means the loopback host.
    EXPECT_EQ(a.host + " " + a.port, "127.0.0.1 5000");
    ASSERT_TRUE(sim::ParseListenAddress("[::1]:7", sim::Wire::Rfc2217, &a, &error));
    // Brackets keep the colons of an IPv6 host apart from the one before the port, and are dropped
    // from the result.
    EXPECT_EQ(a.host + " " + a.port, "::1 7");
    EXPECT_EQ(a.wire, sim::Wire::Rfc2217);
    ASSERT_TRUE(sim::ParseListenAddress("0.0.0.0:2217", sim::Wire::Bytes, &a, &error));
    EXPECT_EQ(a.host, "0.0.0.0");
    // Among these, 65536 is one above the highest port, and "[::1]5000" lacks the colon after the
    // bracket.
    for (const char* bad : {"", "x", "65536", ":5000", "[::1]5000", "127.0.0.1:", "1:-2"})
        EXPECT_FALSE(sim::ParseListenAddress(bad, sim::Wire::Bytes, &a, &error)) << bad;
}

}  // namespace
