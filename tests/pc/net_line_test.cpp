// Network lines against scripted servers on loopback: what the UART's registers become on the
// wire (RFC 2217 and raw TCP), what the server's bytes, notifications and garbage become in the
// UART, and a negotiation that fails.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "support/tcp_server.h"

namespace {

using namespace uart;

const std::string IAC = "\xff";
const std::string kDoComPort = "\xff\xfd\x2c";

// IAC SB COM-PORT-OPTION command value IAC SE.
std::string Sub(int command, const std::string& value) {
    return "\xff\xfa\x2c" + std::string(1, static_cast<char>(command)) + value + "\xff\xf0";
}

// Each piece stands in the stream after the one before it.
void ExpectInOrder(const std::string& stream, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        std::size_t found = stream.find(piece, at);
        ASSERT_NE(found, std::string::npos)
            << "missing after offset " << at << ": " << testing::PrintToString(piece);
        at = found + piece.size();
    }
}

class NetLine : public Machine {
protected:
    TcpServer server;

    // Binds COM1 to the server and opens it; false when the line would not open.
    bool OpenAt(const std::string& url) {
        pc::BindComDevice(1, url);
        return ReadBiosComBase(0) != 0;
    }
    // Takes in what the line brings until count characters were read from the UART (or about 11 s).
    std::vector<std::pair<uint8_t, uint8_t>> Characters(std::size_t count) {
        std::vector<std::pair<uint8_t, uint8_t>> got;  // data, LSR error bits
        for (int i = 0; i < 200 && got.size() < count; ++i) {
            pc::WaitForEvent();
            // LSR read before RBR shows the errors of the character at the head, LSR read after
            // RBR those of the character just read (unless already shown).
            uint8_t lsr = In(COM1, kLSR);
            uint8_t head = lsr & LSR_INT_ANY;
            while (lsr & LSR_DR) {
                uint8_t data = In(COM1, kRBR);
                lsr = In(COM1, kLSR);
                got.emplace_back(data, static_cast<uint8_t>(head | (lsr & LSR_INT_ANY)));
                head = 0;
            }
        }
        return got;
    }
    static void Program(uint8_t divisor, uint8_t lcr) {
        Out(COM1, kLCR, LCR_DLAB);
        Out(COM1, kDLL, divisor);
        Out(COM1, kDLM, 0);
        Out(COM1, kLCR, lcr);
    }
};

TEST_F(NetLine, Rfc2217CarriesTheUartsSettingsAndData) {
    std::string fromClient;
    ASSERT_TRUE(server.Start([&](int fd) {
        // Accept the option, offer echo (to be refused) and ask for terminal type (to be refused).
        TcpServer::Send(fd, kDoComPort + IAC + "\xfb\x01" + IAC + "\xfd\x18");
        fromClient = TcpServer::ReceiveUntil(fd, "Z");
    }));
    ASSERT_TRUE(OpenAt(server.Url("rfc2217")));
    Program(12, LCR_WLEN8 | LCR_PARITY | LCR_EPAR);  // 9600, 8 data bits, even parity, 1 stop bit
    Out(COM1, kMCR, MCR_DTR | MCR_OUT2);
    for (int c : {int{'A'}, 0xFF, int{'B'}}) Out(COM1, kTHR, static_cast<uint8_t>(c));
    Out(COM1, kLCR, LCR_WLEN8 | LCR_PARITY | LCR_EPAR | LCR_SBC);
    Out(COM1, kLCR, LCR_WLEN8 | LCR_PARITY | LCR_EPAR);
    Out(COM1, kFCR, FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX);
    Program(3, LCR_WLEN8 | LCR_STOP);  // 38400, 8 data bits, no parity, 2 stop bits
    Out(COM1, kTHR, 'Z');
    pc::FlushLines();
    server.Join();
    ExpectInOrder(fromClient, {
                                  IAC + "\xfb\x2c",     // WILL COM-PORT-OPTION
                                  Sub(11, "\xff\xff"),  // modem state mask, IAC doubled
                                  IAC + "\xfe\x01",
                                  IAC + "\xfc\x18",  // DONT ECHO, WONT TERMINAL-TYPE
                                  Sub(1, std::string("\x00\x00\x25\x80", 4)),  // 9600
                                  Sub(2, "\x08"),
                                  Sub(3, "\x03"),
                                  Sub(4, "\x01"),  // 8 bits, even, 1 stop bit
                                  Sub(5, "\x08"),
                                  Sub(5, "\x0c"),  // DTR on, RTS off
                                  "A\xff\xff"
                                  "B",  // data, IAC doubled
                                  Sub(5, "\x05"),
                                  Sub(5, "\x06"),   // break on, off
                                  Sub(12, "\x03"),  // purge both
                                  Sub(1, std::string("\x00\x00\x96\x00", 4)),
                                  Sub(2, "\x08"),
                                  Sub(3, "\x01"),
                                  Sub(4, "\x02"),
                                  "Z",
                              });
}

TEST_F(NetLine, Rfc2217ServerBytesNotificationsAndGarbage) {
    ASSERT_TRUE(server.Start([&](int fd) {
        TcpServer::Send(fd, kDoComPort);
        std::string in = "x" + IAC + IAC + "y";
        in += IAC + "\xf1";  // NOP
        in += IAC + "\x05";  // not a telnet command at all
        in += IAC + "\xfa\x2c\x6b" + std::string(100, 'g') + IAC + "\xf0";  // overlong: dropped
        in += IAC + "\xfa\x2c" + IAC + "\x01";   // broken: no SE, dropped with its 01
        in += Sub(107, std::string(1, '\x00'));  // modem state: CTS, DSR, DCD off
        in += Sub(106, "\x08") + "q";            // framing error on q
        in += Sub(106, "\x10") + "z";            // break
        TcpServer::Send(fd, in);
        TcpServer::Receive(fd, 1 << 16, 500);
    }));
    ASSERT_TRUE(OpenAt(server.Url("rfc2217")));
    Out(COM1, kFCR, FCR_ENABLE);
    auto got = Characters(6);
    std::vector<std::pair<uint8_t, uint8_t>> expected = {{'x', 0},      {0xFF, 0},   {'y', 0},
                                                         {'q', LSR_FE}, {0, LSR_BI}, {'z', 0}};
    EXPECT_EQ(got, expected);
    uint8_t msr = In(COM1, kMSR);
    EXPECT_EQ(msr & (MSR_CTS | MSR_DSR | MSR_DCD), 0);
    EXPECT_EQ(msr & (MSR_DCTS | MSR_DDSR | MSR_DDCD), MSR_DCTS | MSR_DDSR | MSR_DDCD);
}

// A line error the server notifies belongs to the character that follows it, unless the program
// changed the line's speed or format or purged its receiver in between: the server takes commands
// in order, so what it notified before answering the change concerns characters of before (bytes
// at a wrong speed during a speed search), never the controller's ACK at the right one.
TEST_F(NetLine, Rfc2217LineErrorOfBeforeASpeedChangeOrPurgeMarksNoLaterCharacter) {
    const std::string k19200 = Sub(1, std::string("\x00\x00\x4b\x00", 4));
    const std::string kFramingError = Sub(106, "\x08");
    // The server's answers to a speed and format change (19200, 8 data bits, no parity, 1 stop
    // bit), and to a purge of its receiver.
    const std::string kChanged =
        Sub(101, std::string("\x00\x00\x4b\x00", 4)) + Sub(102, "\x08") + Sub(103, "\x01") +
        Sub(104, "\x01");
    const std::string kPurged = Sub(112, "\x01");
    enum class Change { Speed, PurgeReceiver, None };
    struct Case {
        const char* what;
        std::string before;  // sent before the program's change reaches the server
        Change change;
        std::string after;  // sent once it has; "a" ends it
        uint8_t errors;     // of "a"
    } cases[] = {
        {"error, speed change, answer", kFramingError, Change::Speed, kChanged + "a", 0},
        {"speed change, error, answer", "", Change::Speed, kFramingError + kChanged + "a", 0},
        {"speed change, answer, error", "", Change::Speed, kChanged + kFramingError + "a", LSR_FE},
        {"error, purge, answer", kFramingError, Change::PurgeReceiver, kPurged + "a", 0},
        {"error, no change", kFramingError, Change::None, "a", LSR_FE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::ResetForTests();
        TcpServer s;
        ASSERT_TRUE(s.Start([&](int fd) {
            TcpServer::Send(fd, kDoComPort + c.before);
            if (c.change == Change::Speed) TcpServer::ReceiveUntil(fd, Sub(4, "\x01"));
            if (c.change == Change::PurgeReceiver) TcpServer::ReceiveUntil(fd, Sub(12, "\x01"));
            TcpServer::Send(fd, c.after);
            TcpServer::Receive(fd, 1 << 16, 500);
        }));
        pc::BindComDevice(1, s.Url("rfc2217"));
        ASSERT_NE(ReadBiosComBase(0), 0) << pc::ComOpenError(1);
        Out(COM1, kFCR, FCR_ENABLE);
        if (!c.before.empty()) pc::WaitForEvent();  // the notice may be in before the change
        if (c.change == Change::Speed) Program(6, LCR_WLEN8);
        if (c.change == Change::PurgeReceiver) Out(COM1, kFCR, FCR_ENABLE | FCR_CLEAR_RX);
        pc::FlushLines();
        auto got = Characters(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, 'a');
        EXPECT_EQ(got[0].second, c.errors);
        s.Join();
    }
}

TEST_F(NetLine, RawSocketBytesPassUnchangedAndSpeedStaysLocal) {
    std::string fromClient;
    ASSERT_TRUE(server.Start([&](int fd) {
        TcpServer::Send(fd, std::string("a\xff\xfd\x2c"
                                        "b",
                                        5));
        fromClient = TcpServer::ReceiveUntil(fd, "Z");
    }));
    ASSERT_TRUE(OpenAt(server.Url("socket")));
    auto got = Characters(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1].first, 0xFF);
    EXPECT_EQ(got[3].first, 0x2C);
    Program(12, LCR_WLEN8);
    Out(COM1, kMCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    for (int c : {0xFF, int{'Z'}}) Out(COM1, kTHR, static_cast<uint8_t>(c));
    pc::FlushLines();
    server.Join();
    EXPECT_EQ(fromClient,
              "\xff"
              "Z");
}

// How a connection ended is named for the log: closed by the server, or reset.
TEST_F(NetLine, HangUpReasonNamesHowTheConnectionEnded) {
    struct Case {
        const char* what;
        bool reset;  // the server aborts the connection instead of closing it
        const char* reason;
    } cases[] = {
        {"closed", false, "el servidor cerró la conexión"},
        {"reset", true, "la conexión se cortó: Connection reset by peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::ResetForTests();
        TcpServer s;
        ASSERT_TRUE(s.Start([&](int fd) {
            TcpServer::Receive(fd, 1);  // the program's first byte: it is connected
            if (c.reset) {
                linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
        }));
        ASSERT_TRUE(OpenAt(s.Url("socket")));
        EXPECT_EQ(pc::ComHangUpReason(1), "");
        Out(COM1, kTHR, '*');
        pc::FlushLines();
        s.Join();
        for (int i = 0; i < 200 && !pc::ComCheckHangUp(1); ++i) pc::WaitForEvent();
        EXPECT_EQ(pc::ComHangUpReason(1), c.reason);
    }
}

// A line that cannot be used is named with the reason, and the port reads as absent.
TEST_F(NetLine, FailuresToOpenAreNamed) {
    struct Case {
        const char* what;
        std::string reply;     // what the server says; "-" for no server at all
        bool closes;           // it closes after saying it
        std::string expected;  // in the error text
    } cases[] = {
        {"refused", IAC + "\xfe\x2c", false, "no acepta el control del puerto"},
        {"silent", "", false, "no respondió"},
        {"closed", "", true, "cerró la conexión"},
        {"nobody listening", "-", false, "no se puede conectar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::ResetForTests();
        pc::SetNetTimeout(300);
        TcpServer s;
        std::string url = "rfc2217://127.0.0.1:1";  // nothing listens on port 1
        if (c.reply != "-") {
            ASSERT_TRUE(s.Start([&](int fd) {
                TcpServer::Send(fd, c.reply);
                if (!c.closes) TcpServer::Receive(fd, 1 << 16, 600);
            }));
            url = s.Url("rfc2217");
        }
        EXPECT_FALSE(OpenAt(url));
        EXPECT_NE(pc::ComOpenError(1).find(c.expected), std::string::npos) << pc::ComOpenError(1);
        EXPECT_NE(pc::ComOpenError(1).find("127.0.0.1:"), std::string::npos) << pc::ComOpenError(1);
    }
    struct Bad {
        const char* url;
        const char* expected;
    } bad[] = {{"rfc2217://127.0.0.1", "falta el puerto"},
               {"socket://:4000", "falta el nombre"},
               {"socket://127.0.0.1:99999", "de 1 a 65535"},
               {"socket://127.0.0.1:40x", "de 1 a 65535"}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(OpenAt(b.url)) << b.url;
        EXPECT_NE(pc::ComOpenError(1).find(b.expected), std::string::npos) << pc::ComOpenError(1);
    }
}

}  // namespace
