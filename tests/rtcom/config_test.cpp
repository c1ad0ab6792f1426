/*
 * Checks how the serial driver sets up ports, FIFOs, interrupt lines, flow control and multiport
 * boards, using simulated UARTs and interrupt controllers. The tests call the driver and then
 * compare three things: the recorded port traffic, the registers left in the UART, and the
 * driver's own tables. Those tables are global, so the order of calls matters: the first InitPort,
 * or RTComInit, fills them and overwrites some earlier settings. Scripted values stand in for
 * successive reads of a register.
 */
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

using fake::R;
using fake::W;

class Config : public DriverTest {};

TEST_F(Config, InitPortProgramsLineThenProbesFifo) {
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    const uint16_t b = kCom1;
    // Writing 0x80 to the line control register opens the divisor latch, so the next two writes
    // load 0x0C, that is 115200 / 9600 = 12; 0x03 closes it again and sets eight data bits, one
    // stop bit and no parity. The reads that follow clear conditions left pending in the chip.
    std::vector<fake::Op> expected = {
        W(b + 1, 0x00), W(b + 3, 0x80), W(b + 0, 0x0C), W(b + 1, 0x00), W(b + 3, 0x03),
        W(b + 4, 0x0F), R(b + 2, 0x01), R(b + 5, 0x60), R(b + 0, 0x00),
        // the probe: no 0x30 bits, FIFO on, IIR shows 0xC0, FIFO set up at trigger 8
        R(b + 2, 0x01), W(b + 2, 0x01), R(b + 2, 0xC1), W(b + 2, 0x81),
        W(b + 2, 0x81),  // InitPort's own EnableFIFO(port, 8)
    };
    EXPECT_EQ(fake::IoOnly(), expected);
    const COMPORT& p = PortTable[0];
    EXPECT_EQ(p.FIFOPresent, 1);
    EXPECT_EQ(p.TXBurst, 16);
    EXPECT_EQ(p.FIFOTrigger, 8);
    EXPECT_EQ(p.Initialized, 1);
    EXPECT_EQ(DriverInitialized, 1);
    EXPECT_EQ(fake::hw().exitSignalsInstalled, 1);

    // Every other port starts from the firmware table with nothing set up.
    EXPECT_EQ(PortTable[1].IOBase, kCom2);
    // -1 means not yet probed, as opposed to 0 for no FIFO and 1 for one found.
    EXPECT_EQ(PortTable[1].FIFOPresent, -1);
    EXPECT_EQ(PortTable[1].FIFOTrigger, -1);
    EXPECT_EQ(PortTable[1].LastPut, 1);
    EXPECT_EQ(PortTable[1].RXFlowing, 1);
    EXPECT_EQ(PortTable[1].Initialized, 0);

    // The probe runs once: a second set-up only programs the trigger level again.
    fake::ClearTrace();
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    EXPECT_EQ(fake::WritesTo(b + 2), std::vector<uint8_t>{0x81});
    // Still 1 after a second InitPort: the driver-wide initialisation ran only the first time.
    EXPECT_EQ(fake::hw().exitSignalsInstalled, 1);
}

// 115200 / 250 is 460.8 and the divisor expected is 0x01CD, 461, so the fraction is not simply cut
// off. In the line format the low two bits are the data bits less 5, 0x04 is a second stop bit,
// parity 0 adds 0x18, parity 1 adds 0x08 and other values add nothing: parity 0 with two stop bits
// and seven data bits gives 0x18 + 0x04 + 0x02 = 0x1E.
TEST_F(Config, DivisorAndLineFormat) {
    struct Case {
        long baud;
        int parity, stop, data;
        uint8_t dll, dlm, lcr;
    } cases[] = {
        {9600, 2, 1, 8, 0x0C, 0x00, 0x03}, {1200, 2, 1, 8, 0x60, 0x00, 0x03},
        {250, 2, 1, 8, 0xCD, 0x01, 0x03},  {115200, 2, 1, 8, 0x01, 0x00, 0x03},
        {7, 2, 1, 8, 0x49, 0x40, 0x03},  // (115200 + 1) / 7 = 16457
        {9600, 0, 1, 8, 0x0C, 0x00, 0x1B}, {9600, 1, 1, 8, 0x0C, 0x00, 0x0B},
        {9600, 0, 2, 7, 0x0C, 0x00, 0x1E}, {9600, 5, 2, 5, 0x0C, 0x00, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " parity " + std::to_string(c.parity));
        ASSERT_EQ(InitPort(1, c.baud, c.parity, c.stop, c.data), 0);
        const fake::Uart& u = fake::UartAt(kCom2);
        EXPECT_EQ(u.dll, c.dll);
        EXPECT_EQ(u.dlm, c.dlm);
        EXPECT_EQ(u.lcr, c.lcr);
        EXPECT_EQ(u.mcr, 0x0F);
        EXPECT_EQ(u.ier, 0x00);
    }
}

TEST_F(Config, PortWithoutBaseOrSpeedIsRefused) {
    EXPECT_EQ(InitPort(3, 9600, 2, 1, 8), -1);
    EXPECT_EQ(PortInstalled(3), 0);
    EXPECT_EQ(PortInstalled(0), 1);
    EXPECT_EQ(InitPort(0, 0, 2, 1, 8), -1);  // no divisor for speed 0
    // The refusal has to come before anything is written to a register.
    for (const fake::Op& op : fake::IoOnly()) EXPECT_NE(op.kind, 'w') << op.address;
    EXPECT_EQ(PortTable[3].Initialized, 0);
}

// A FIFO counts as present only if both top bits of the interrupt identification register appear
// after 0x01 is written; 0x80 alone is not enough. When the 0x30 bits are set beforehand the probe
// gives up without writing 0x01, so that case shows only 0x00.
TEST_F(Config, FifoProbeByChip) {
    struct Case {
        const char* chip;
        uint8_t fifoBits, fixedBits;
        int present;
        std::vector<uint8_t> fcr;
        int burst;
    } cases[] = {
        {"16550A", 0xC0, 0x00, 1, {0x01, 0x81, 0x81}, 16},
        {"16450", 0x00, 0x00, 0, {0x01, 0x00}, 1},
        {"IIR 0x80 only", 0x80, 0x00, 0, {0x01, 0x00}, 1},
        {"IIR 0x30", 0xC0, 0x30, 0, {0x00}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        // Called by hand for each chip, with TearDown at the end of the loop, because the driver
        // remembers the answer of the probe and would carry it into the next case.
        SetUp();
        fake::AddUart(kCom1, c.fifoBits).fixedBits = c.fixedBits;
        ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
        EXPECT_EQ(fake::WritesTo(kCom1 + 2), c.fcr);
        EXPECT_EQ(HasFIFO(0), c.present);
        EXPECT_EQ(PortTable[0].TXBurst, c.burst);
        // The answer is kept: a new base, a close and a new set-up do not probe again.
        SetIOBase(0, kCom1);
        CloseCom(0);
        fake::ClearTrace();
        ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
        // 0x01 is the byte the probe starts with, so its absence shows that no new probe ran.
        EXPECT_EQ(fake::CountWrites(kCom1 + 2, 0x01), 0);
        TearDown();
    }
}

TEST_F(Config, EnableFifoLevels) {
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    // The top two bits of the control byte select the trigger level and bit 0 turns the FIFO on:
    // level 8 is 0x80 + 0x01. Level 0 turns it off, and the transmit burst drops to one byte.
    struct Case {
        int level;
        uint8_t fcr;
        int burst;
    } cases[] = {{0, 0x00, 1}, {1, 0x01, 16}, {4, 0x41, 16}, {8, 0x81, 16}, {14, 0xC1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        fake::ClearTrace();
        EXPECT_EQ(EnableFIFO(0, c.level), 0);
        EXPECT_EQ(fake::WritesTo(kCom1 + 2), std::vector<uint8_t>{c.fcr});
        EXPECT_EQ(PortTable[0].TXBurst, c.burst);
        EXPECT_EQ(PortTable[0].FIFOTrigger, c.level);
    }
    fake::ClearTrace();
    // 2 is not one of the chip's trigger levels; it is refused before any port access, and the 14
    // from the last case stays.
    EXPECT_EQ(EnableFIFO(0, 2), -1);
    EXPECT_TRUE(fake::hw().trace.empty());
    EXPECT_EQ(PortTable[0].FIFOTrigger, 14);

    // Without a FIFO: FCR is written, the request fails, the record keeps its values.
    fake::AddUart(kCom2, 0x00);
    ASSERT_EQ(InitPort(1, 9600, 2, 1, 8), 0);
    fake::ClearTrace();
    EXPECT_EQ(EnableFIFO(1, 4), -1);
    EXPECT_EQ(fake::WritesTo(kCom2 + 2), std::vector<uint8_t>{0x41});
    EXPECT_EQ(PortTable[1].TXBurst, 1);
    EXPECT_EQ(PortTable[1].FIFOTrigger, 0);
}

// InitPort is left out here, so no port has been set up yet. 0xC1, trigger 14 with the FIFO on,
// must be what remains in the register, and not the 0x81 that a successful probe writes.
TEST_F(Config, EnableFifoBeforeTheProbeKeepsTheLevelAskedFor) {
    RTComInit();
    EXPECT_EQ(EnableFIFO(0, 14), 0);
    EXPECT_EQ(fake::UartAt(kCom1).fcr, 0xC1);
    EXPECT_EQ(PortTable[0].FIFOTrigger, 14);
    EXPECT_EQ(PortTable[0].TXBurst, 16);
}

TEST_F(Config, ComErrorTexts) {
    // The high byte carries the line status and the low byte the character, so 0x0141 is just an
    // "A" received. The cases with two bits set fix the precedence: frame before parity, overrun
    // before buffer overflow, and buffer overflow before break.
    struct Case {
        uint16_t word;
        const char* text;
    } cases[] = {
        {0x0C00, "frame error"},   {0x0800, "frame error"},     {0x0400, "parity error"},
        {0x8200, "overrun error"}, {0x8000, "buffer overflow"}, {0x9000, "buffer overflow"},
        {0x1000, "break"},         {0x0141, "no error"},        {0x0000, "no error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(COMError(c.word), c.text) << std::hex << c.word;
}

TEST_F(Config, SetIrqRanges) {
    // Ports run from 0 to 3 and lines from 0 to 15; the calls outside these ranges must leave the
    // defaults checked below untouched.
    EXPECT_EQ(SetIRQ(4, 5), -1);
    EXPECT_EQ(SetIRQ(-1, 5), -1);
    EXPECT_EQ(SetIRQ(0, 16), -1);
    EXPECT_EQ(SetIRQ(0, -1), -1);
    const unsigned char defaults[4] = {4, 3, 4, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PortIRQ[i], defaults[i]);
    EXPECT_EQ(SetIRQ(2, 5), 0);
    EXPECT_EQ(SetIRQ(3, 15), 0);
    EXPECT_EQ(SetIRQ(0, 0), 0);
    EXPECT_EQ(PortIRQ[2], 5);
    EXPECT_EQ(PortIRQ[3], 15);
    EXPECT_EQ(PortIRQ[0], 0);
    RTComInit();
    EXPECT_EQ(PortIRQ[2], 5) << "initialisation keeps the lines";
}

TEST_F(Config, IrqHandlersAndMasks) {
    fake::hw().masterMask = 0xFB;
    fake::hw().slaveMask = 0xFF;
    SetIRQHandler(10, ComIsr3);
    EXPECT_EQ(fake::hw().vectors[0x72], ComIsr3);
    EXPECT_EQ(GetIRQHandler(10), ComIsr3);
    EXPECT_EQ(fake::hw().slaveMask, 0xFB);
    EXPECT_EQ(fake::hw().masterMask, 0xFB);
    // Two separate steps: the line is masked first, which changes nothing here because the mask
    // was already 0xFF, and then opened.
    std::vector<fake::Op> expected = {{'c', 0, 0}, R(0xA1, 0xFF), W(0xA1, 0xFF), {'s', 0, 0},
                                      {'c', 0, 0}, R(0xA1, 0xFF), W(0xA1, 0xFB), {'s', 0, 0}};
    EXPECT_EQ(fake::hw().trace, expected);

    SetIRQHandler(3, ComIsr1);
    EXPECT_EQ(fake::hw().vectors[0x0B], ComIsr1);
    EXPECT_EQ(fake::hw().masterMask, 0xF3);
    DisableIRQ(3);
    EXPECT_EQ(fake::hw().masterMask, 0xFB);
    EnableIRQ(15);
    EXPECT_EQ(fake::hw().slaveMask, 0x7B);

    // The cascade line is never masked: that would silence the whole slave controller.
    fake::ClearTrace();
    DisableIRQ(2);
    EnableIRQ(2);
    EXPECT_TRUE(fake::IoOnly().empty());
}

TEST_F(Config, IoBaseBeforeAndAfterInitialisation) {
    SetIOBase(1, 0x2E8);
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    EXPECT_EQ(PortTable[1].IOBase, kCom2) << "the firmware table wins at initialisation";
    SetIOBase(1, 0x2E8);
    // The tables are filled only once, so this second set-up leaves the new base alone.
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    EXPECT_EQ(PortTable[1].IOBase, 0x2E8);

    // Port 3 has no base in the firmware table and would be refused; giving it one is enough to
    // make it usable.
    SetIOBase(3, 0x2E8);
    EXPECT_EQ(PortInstalled(3), 1);
    EXPECT_EQ(InitPort(3, 9600, 2, 1, 8), 0);
}

TEST_F(Config, ModemControlAndStatus) {
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    fake::ClearTrace();
    // 0x101 is cut to 0x01, and 0x0F without that bit is 0x0E. Mode 1 then sets bits: 0x0E with
    // 0x11 gives 0x1F. Both changes read and write the register with interrupts off, so no handler
    // can change it in between.
    EXPECT_EQ(ModemControl(0, 0, 0x101), 0);  // bits taken as 8 bits: clears DTR only
    EXPECT_EQ(fake::UartAt(kCom1).mcr, 0x0E);
    EXPECT_EQ(ModemControl(0, 1, 0x11), 0);
    EXPECT_EQ(fake::UartAt(kCom1).mcr, 0x1F);
    std::vector<fake::Op> expected = {{'c', 0, 0},        R(kCom1 + 4, 0x0F), W(kCom1 + 4, 0x0E),
                                      {'s', 0, 0},        {'c', 0, 0},        R(kCom1 + 4, 0x0E),
                                      W(kCom1 + 4, 0x1F), {'s', 0, 0}};
    EXPECT_EQ(fake::hw().trace, expected);
    fake::ClearTrace();
    EXPECT_EQ(ModemControl(0, 2, 0x03), -1);
    EXPECT_TRUE(fake::WritesTo(kCom1 + 4).empty());
    // A refused mode must not leave interrupts disabled.
    EXPECT_TRUE(fake::hw().interruptsEnabled);

    fake::UartAt(kCom1).msr = 0xB0;
    EXPECT_EQ(ModemStatus(0), 0xB0);
    fake::hw().script[kCom1 + 5] = {0x6B};
    EXPECT_EQ(LineStatus(0), 0x6B);
}

// Protocol 2 lets transmission start by the CTS bit, 0x10, and protocol 3 by the DSR bit, 0x20;
// each case with the other bit expects it held. Both also raise the two low modem control bits,
// turning 0x0C into 0x0F.
TEST_F(Config, Protocols) {
    struct Case {
        int protocol, rxflow;
        uint8_t msr;
        int txEnabled;
        uint8_t mcr;
        std::vector<uint8_t> thr;
    } cases[] = {
        {0, 1, 0x00, 1, 0x0C, {}},     {1, 0, 0x00, 1, 0x0C, {}},
        {1, 1, 0x00, 1, 0x0C, {0x11}},  // XON tells the peer it may send
        {2, 0, 0x10, 1, 0x0F, {}},     {2, 0, 0x20, 0, 0x0F, {}},
        {3, 0, 0x20, 1, 0x0F, {}},     {3, 0, 0x10, 0, 0x0F, {}},
        {7, 1, 0x00, 0, 0x0C, {}},  // stored only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + "/" + std::to_string(c.rxflow));
        ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
        fake::UartAt(kCom1).mcr = 0x0C;
        fake::UartAt(kCom1).msr = c.msr;
        // Both flags start at zero so that a 1 afterwards can only come from SetProtocol.
        PortTable[0].TXEnabled = 0;
        PortTable[0].RXFlowing = 0;
        fake::ClearTrace();
        SetProtocol(0, c.protocol, c.rxflow);
        EXPECT_EQ(PortTable[0].Protocol, c.protocol);
        EXPECT_EQ(PortTable[0].RXFlowControl, c.rxflow);
        EXPECT_EQ(PortTable[0].RXFlowing, 1);
        EXPECT_EQ(fake::UartAt(kCom1).mcr, c.mcr);
        EXPECT_EQ(PortTable[0].TXEnabled, c.txEnabled);
        EXPECT_EQ(fake::WritesTo(kCom1), c.thr);
        // Removes the XON byte one case sends, so that it does not stay queued for the next.
        fake::UartAt(kCom1).txFifo.clear();
    }
}

TEST_F(Config, PolledTransfer) {
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    // The receiver polls until bit 0 of the line status appears. The 0x60 bits are left out of the
    // result: 0x61 with "A" gives 0x0141, and 0x69 with "B" gives 0x0942, where 0x08 is the frame
    // error.
    fake::hw().script[kCom1 + 5] = {0x60, 0x60, 0x61};
    fake::hw().script[kCom1] = {'A'};
    EXPECT_EQ(ReceiveCharPolled(0), 0x0141);
    fake::hw().script[kCom1 + 5] = {0x60, 0x69};
    fake::hw().script[kCom1] = {'B'};
    uint16_t word = ReceiveCharPolled(0);
    EXPECT_EQ(word, 0x0942);
    EXPECT_STREQ(COMError(word), "frame error");

    fake::ClearTrace();
    // Sending waits for bit 0x20, so a received byte, 0x01, does not end the wait. Only the low
    // eight bits of 0x141 go out.
    fake::hw().script[kCom1 + 5] = {0x00, 0x01, 0x20};
    SendCharPolled(0, 0x141);
    std::vector<fake::Op> expected = {R(kCom1 + 5, 0x00), R(kCom1 + 5, 0x01), R(kCom1 + 5, 0x20),
                                      W(kCom1, 0x41)};
    EXPECT_EQ(fake::IoOnly(), expected);
}

TEST_F(Config, BoardDescription) {
    RTComInit();
    fake::hw().vectors[0x0D] = fake::OldIsr;
    BoardPortMap[9] = 1;
    // Type 3 is refused, yet the type, the line and the first port are stored all the same, with
    // 0x105 cut to 5. BoardDescribed stays 0 and the port map is not touched.
    EXPECT_EQ(SetCOMBoardTyp(3, 0x2A0, 0x105, 2), -1);
    EXPECT_EQ(BoardType, 3);
    EXPECT_EQ(BoardIRQ, 5);
    EXPECT_EQ(FirstBoardPort, 2);
    EXPECT_EQ(BoardDescribed, 0);
    EXPECT_EQ(BoardPortMap[9], 1);

    EXPECT_EQ(SetCOMBoardTyp(0, 0x2A0, 5, 2), 0);
    EXPECT_EQ(BoardStatusPort, 0x2A0);
    EXPECT_EQ(BoardOldVector, fake::OldIsr);
    EXPECT_EQ(BoardPortMap[9], 1) << "type 0 reads port numbers directly";

    EXPECT_EQ(SetCOMBoardTyp(1, 0x2A0, 5, 2), 0);
    // Type 1 reads its status seven addresses above the given base, and its map is cleared to
    // 0xFF, which stands for no port.
    EXPECT_EQ(BoardStatusPort, 0x2A7);
    EXPECT_EQ(BoardPortMap[9], 0xFF);
    SetIOBase(2, 0x3E8);  // bit 0
    SetIOBase(3, 0x2E8);  // bit 1
    SetIOBase(1, 0x2F8);  // below the board: no bit
    // The index is the status byte, where bit n belongs to port 2 + n. 0x03 has both ports' bits
    // and gives port 3; 0xFE lacks bit 0 but has bit 1, so also port 3; 0x04 belongs to no port
    // that was set up.
    EXPECT_EQ(BoardPortMap[0], 0xFF);
    EXPECT_EQ(BoardPortMap[1], 2);
    EXPECT_EQ(BoardPortMap[2], 3);
    EXPECT_EQ(BoardPortMap[3], 3) << "the port set up last wins";
    EXPECT_EQ(BoardPortMap[0xFE], 3);
    EXPECT_EQ(BoardPortMap[0x04], 0xFF);

    // Initialisation forgets the board's line and the first board port.
    ResetDriver();
    SetCOMBoardTyp(1, 0x2A0, 5, 2);
    RTComInit();
    // A first board port of 4 lies above every port number, so the SetIOBase call below adds
    // nothing to the map. A board therefore has to be described after initialisation.
    EXPECT_EQ(FirstBoardPort, 4);
    EXPECT_EQ(BoardDescribed, 0);
    EXPECT_EQ(BoardType, 1);
    SetIOBase(2, 0x3E8);
    EXPECT_EQ(BoardPortMap[1], 0xFF);
}

}  // namespace
