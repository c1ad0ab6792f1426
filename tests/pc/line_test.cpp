// The host line behind a UART: firmware table and opening, termios from divisor and kLCR, data in
// and out, restoring the device at the end.
#include <sys/file.h>

#include <cstring>
#include <thread>

#include "support/machine_fixture.h"
#include "pc/machine.h"
#include "pc/tty_line.h"

namespace {

using namespace uart;

using Line = Machine;

// Bit 7 of kLCR turns offsets 0 and 1 into the divisor's low and high bytes. The last write sets
// the format and, with bit 7 clear in lcr, makes offset 0 the data register again. The speed is
// 115200 / divisor, so 12 gives 9600.
void Program(uint16_t base, uint16_t divisor, uint8_t lcr) {
    OutByte(static_cast<uint16_t>(base + kLCR), 0x80);
    OutByte(static_cast<uint16_t>(base + 0), static_cast<uint8_t>(divisor & 0xFF));
    OutByte(static_cast<uint16_t>(base + 1), static_cast<uint8_t>(divisor >> 8));
    OutByte(static_cast<uint16_t>(base + kLCR), lcr);
}

TEST_F(Line, FirmwareTableShowsOnlyDevicesThatOpen) {
    pc::BindComDevice(3, "/dev/no-such-serial-device");
    pc::UnbindCom(4);
    EXPECT_EQ(ReadBiosComBase(0), 0x3F8);
    EXPECT_EQ(ReadBiosComBase(1), 0x2F8);
    // The table counts from 0 and the pc calls from 1, so index 2 is COM3. A device that fails to
    // open leaves its base at 0.
    EXPECT_EQ(ReadBiosComBase(2), 0);
    EXPECT_EQ(ReadBiosComBase(3), 0);
    std::string why = pc::ComOpenError(3);
    EXPECT_NE(why.find("/dev/no-such-serial-device"), std::string::npos) << why;
    EXPECT_NE(why.find(std::strerror(ENOENT)), std::string::npos) << why;
    EXPECT_NE(why.find("No existe"), std::string::npos) << why;
    EXPECT_EQ(pc::ComOpenError(1), "");
    EXPECT_EQ(pc::ComOpenError(4), "");  // never tried
    EXPECT_EQ(pc::ComDevice(3), "/dev/no-such-serial-device");
    // What the program writes into the table stays.
    WriteBiosComBase(2, 0x3E8);
    EXPECT_EQ(ReadBiosComBase(2), 0x3E8);
}

TEST_F(Line, DeviceIsOpenedExclusively) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    pc::BindComDevice(3, pty.name);
    pc::BindComDevice(4, pty.name);
    EXPECT_EQ(ReadBiosComBase(2), 0x3E8);
    // COM3 holds the device, so COM4, bound to the same path, reads as absent even though both
    // ports belong to one process.
    EXPECT_EQ(ReadBiosComBase(3), 0);
    std::string why = pc::ComOpenError(4);
    EXPECT_NE(why.find(pty.name), std::string::npos) << why;
    EXPECT_NE(why.find("Otro programa"), std::string::npos) << why;
    // Given back at the end: another program may take it.
    pc::ReleaseLines();
    int fd = open(pty.name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file description, so this fresh open would conflict with a
    // lock still held by the same process. LOCK_NB turns that conflict into a failure instead of a
    // hang.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST_F(Line, DivisorAndLineControlBecomeTheTtySettings) {
    Open();
    Program(COM1, 12, 0x07);  // 9600, 8 data bits, 2 stop bits
    termios t = pty1->MasterSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    // Canonical mode would hold input back until a line ends, ECHO would send received bytes back
    // to the controller, and ISIG would turn some of them into signals.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    Program(COM1, 1, 0x03);
    t = pty1->MasterSettings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
}

TEST_F(Line, LineControlFormats) {
    // A pseudo-terminal always reports 8 bits without parity, so the formats are checked here.
    struct Case {
        // Bits 0-1 give the data bits less 5, bit 2 the longer stop, bit 3 parity and bit 4 even
        // parity. 0x1E thus has 2 in the low bits, for 7 data bits, with two stop bits and even
        // parity.
        uint8_t lcr;
        tcflag_t size;
        bool stop2, parity, odd;
    } cases[] = {{0x03, CS8, false, false, false}, {0x1B, CS8, false, true, false},
                 {0x0B, CS8, false, true, true},   {0x1E, CS7, true, true, false},
                 {0x00, CS5, false, false, false}, {0x05, CS6, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.lcr));
        termios t{};
        pc::detail::MakeLineTermios(&t, 12, c.lcr);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(static_cast<bool>(t.c_cflag & CSTOPB), c.stop2);
        EXPECT_EQ(static_cast<bool>(t.c_cflag & PARENB), c.parity);
        if (c.parity) {
            EXPECT_EQ(static_cast<bool>(t.c_cflag & PARODD), c.odd);
        }
        // PARMRK puts 0377 0 before a character with a parity or framing error, which keeps the
        // error visible in the byte stream. IXON would swallow the XON and XOFF bytes, and IGNPAR
        // would drop the damaged characters.
        EXPECT_TRUE(t.c_iflag & PARMRK);
        EXPECT_FALSE(t.c_iflag & (IXON | IGNPAR));
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
    }
    struct Speed {
        // Most divisors divide 115200 exactly. Divisor 4 gives 28800, halfway between 19200 and
        // 38400, and 38400 is expected; 1047 gives about 110.03, expected as 110.
        uint16_t divisor;
        speed_t speed;
    } speeds[] = {{96, B1200}, {48, B2400},  {12, B9600}, {6, B19200}, {3, B38400},
                  {2, B57600}, {1, B115200}, {4, B38400}, {1047, B110}};
    for (const Speed& s : speeds) {
        termios t{};
        pc::detail::MakeLineTermios(&t, s.divisor, 0x03);
        EXPECT_EQ(cfgetospeed(&t), s.speed) << s.divisor;
    }
}

TEST_F(Line, BytesTravelBothWays) {
    Open();
    Program(COM1, 12, 0x03);
    // The literal is split after \x03 so that the checksum digits are not taken into the hex
    // escape.
    std::string frame =
        "\x02 *\x03"
        "0051";
    for (char c : frame) Out(COM1, kTHR, static_cast<uint8_t>(c));
    pc::PollLines();
    EXPECT_EQ(pty1->Receive(frame.size()), frame);
    // 0377 and bytes that look like an error mark arrive as they were sent, without error bits.
    std::string in("\xFF\x00\x41\xFF\xFF", 5);
    // FF 00 41 is also how PARMRK marks a damaged 'A'. The tty doubles a genuine FF to tell them
    // apart, so these 5 bytes are read from it as 8 and must be folded back.
    Arrive(*pty1, in, 7);
    std::string got;
    uint8_t errors = 0;
    while (In(COM1, kLSR) & 0x01) {
        got += static_cast<char>(In(COM1, kRBR));
        // 0x1E covers overrun, parity, framing and break. OR keeps an error seen on any pass until
        // the check after the loop.
        errors |= In(COM1, kLSR) & 0x1E;
    }
    EXPECT_EQ(got, in);
    EXPECT_EQ(errors, 0);
}

TEST_F(Line, WaitForEventWakesOnInput) {
    Open();
    std::thread peer([&] {
        pollfd p{pty1->master, 0, 0};
        // With zero descriptors this is a plain 50 ms sleep, which gives the main thread time to
        // be waiting when the byte comes.
        poll(&p, 0, 50);
        pty1->Send("k");
    });
    // A wait may return without a character, so the data-ready bit decides and 200 tries bound the
    // loop.
    for (int i = 0; i < 200 && !(In(COM1, kLSR) & 0x01); ++i) pc::WaitForEvent();
    peer.join();
    EXPECT_EQ(In(COM1, kRBR), 'k');
}

// Characters waiting for room in the FIFO leave in the order they came, however taking and
// filling alternate (a queue that is never empty keeps reusing and compacting its storage).
TEST(ReceiveBacklog, KeepsOrderWhileTakenAndFilledInTurns) {
    using pc::detail::RxEntry;
    pc::detail::RxQueue q;
    // These count entries ever pushed and taken. Entry n carries its low byte as data and the next
    // byte as errors: entry 300 is 44 and 1. The 19400 entries stay below 65536, so no two are
    // alike.
    unsigned in = 0, out = 0;
    auto take = [&](int n) {
        for (int i = 0; i < n && !q.empty(); ++i, ++out) {
            ASSERT_EQ(q.front().data, static_cast<uint8_t>(out));
            ASSERT_EQ(q.front().errors, static_cast<uint8_t>(out >> 8));
            q.pop_front();
        }
    };
    // Each round leaves 97 - 90 = 7 more entries behind, so the queue is never empty between
    // rounds and ends with 1400.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 97; ++i, ++in)
            q.push_back(RxEntry{static_cast<uint8_t>(in), static_cast<uint8_t>(in >> 8), false});
        take(90);
        ASSERT_EQ(q.size(), in - out);
        ASSERT_FALSE(q.empty());
    }
    take(static_cast<int>(in - out));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(out, in);
    // A queue that has been drained completely must still accept and return a new entry.
    q.push_back(RxEntry{7, 0, false});
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front().data, 7);
}

TEST_F(Line, SettingsAreGivenBackAtRelease) {
    termios before{};
    ASSERT_EQ(tcgetattr(pty1->slave, &before), 0);
    // The device gets settings unlike those programmed below, and gets them before Open, so that
    // restoring them can be told from leaving the line as the UART set it.
    cfsetispeed(&before, B2400);
    cfsetospeed(&before, B2400);
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(pty1->slave, TCSANOW, &before), 0);
    int flags = fcntl(pty1->slave, F_GETFL);
    Open();
    Program(COM1, 1, 0x07);
    termios during = pty1->MasterSettings();
    // Without this check, the comparisons after release could pass on a line that had never been
    // changed.
    ASSERT_EQ(cfgetospeed(&during), B115200);
    pc::ReleaseLines();
    pc::ReleaseLines();  // twice is harmless
    termios after = pty1->MasterSettings();
    EXPECT_EQ(cfgetospeed(&after), B2400);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_FALSE(after.c_cflag & CSTOPB);
    EXPECT_EQ(fcntl(pty1->slave, F_GETFL), flags);
    EXPECT_EQ(InByte(COM1 + kLSR), 0xFF);  // the UART went with its line
}

}  // namespace
