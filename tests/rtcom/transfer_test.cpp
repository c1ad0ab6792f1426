/*
 * These tests drive bytes through the interrupt-driven side of the driver: queues, error words,
 * flow control, shared interrupt lines, closing and multiport boards. A test usually opens a port,
 * feeds the fake UART or calls WriteChar, then uses Raise to run the service routine and checks
 * the queues, PortTable and the recorded I/O. Enabling a port leaves a transmitter-empty report
 * pending, so many tests raise the line once before the part they measure. The fixture puts driver
 * and hardware back before each test, and tests that loop over cases repeat that by hand.
 */
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

using fake::W;

class Transfer : public DriverTest {
protected:
    // Reads everything waiting as plain characters; stops at the first error word.
    std::string ReadAll(int port, int* error = nullptr) {
        std::string out;
        int c = 0;
        // An empty queue ends the loop too, with -1 as the result, so a caller that expects an
        // error has to look at the value.
        for (;;) {
            int rc = ReadChar(port, &c);
            if (rc == 0) {
                out += static_cast<char>(c);
                continue;
            }
            if (error != nullptr) *error = rc;
            return out;
        }
    }
    void Feed(uint16_t base, const std::string& bytes) {
        // The bytes only wait in the UART; they reach the driver's queue at the next Raise.
        for (char c : bytes) fake::Receive(base, static_cast<uint8_t>(c));
    }
    std::string Sent(uint16_t base) {
        const fake::Uart& u = fake::UartAt(base);
        std::string out(u.sent.begin(), u.sent.end());
        // Bytes still in the FIFO follow those already shifted out, which keeps the order in which
        // the driver wrote them.
        return out + std::string(u.txFifo.begin(), u.txFifo.end());
    }
};

TEST_F(Transfer, EnableHooksLineAndArmsUart) {
    EXPECT_EQ(EnableCOMInterrupt(0, 1000), -1) << "driver not initialised";
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    EXPECT_EQ(EnableCOMInterrupt(3, 1000), -1) << "no I/O base";
    fake::ClearTrace();
    ASSERT_EQ(EnableCOMInterrupt(0, 1000), 0);

    const COMPORT& p = PortTable[0];
    // The marks are 70% and 30% of the 1000-byte queue.
    EXPECT_EQ(p.HighWater, 700);
    EXPECT_EQ(p.LowWater, 300);
    EXPECT_EQ(p.RXBuffer->Size, 1000);
    EXPECT_EQ(p.TXBuffer->Size, 1000);
    EXPECT_EQ(p.IntEnabled, 1);
    EXPECT_EQ(p.TXIdle, 1);
    EXPECT_EQ(BuffersAllocated[0], 1);
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsr0);
    EXPECT_EQ(SavedVector[0], fake::OldIsr);
    EXPECT_FALSE(fake::Masked(4));
    // Reading the line status and data registers clears leftovers before the modem outputs go on.
    // The interrupt sources come last, when everything else is ready.
    std::vector<fake::Op> tail = {fake::R(kCom1 + 5, 0x60), fake::R(kCom1, 0x00),
                                  W(kCom1 + 4, 0x0F), W(kCom1 + 1, 0x0F)};
    std::vector<fake::Op> io = fake::IoOnly();
    ASSERT_GE(io.size(), tail.size());
    EXPECT_EQ(std::vector<fake::Op>(io.end() - 4, io.end()), tail);

    // The empty transmitter reports at once; the service finds nothing to send.
    fake::ClearTrace();
    EXPECT_TRUE(fake::Raise(4));
    EXPECT_EQ(PortTable[0].TXIdle, 1);
    EXPECT_TRUE(fake::WritesTo(kCom1).empty());
    std::vector<fake::Op> trace = fake::hw().trace;
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace.front().kind, 's') << "the service runs with interrupts enabled";
    // Interrupts go off before the end-of-interrupt command, so the same line cannot interrupt
    // again until the routine has returned.
    EXPECT_EQ(std::vector<fake::Op>(trace.end() - 2, trace.end()),
              (std::vector<fake::Op>{{'c', 0, 0}, W(0x20, 0x20)}));
    EXPECT_TRUE(fake::hw().interruptsEnabled);
}

TEST_F(Transfer, BufferCreationFailureLeavesPortUnhooked) {
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    fake::ClearTrace();
    // The receive buffer already exists when this allocation fails, so the driver has to release
    // it again; the null RXBuffer below checks that.
    fake::FailNothrowAllocation(3);  // the transmit buffer's record
    EXPECT_EQ(EnableCOMInterrupt(0, 1000), -2);
    fake::FailNothrowAllocation(0);
    EXPECT_EQ(EnableCOMInterrupt(0, 70000), -2) << "a queue counts its bytes in 16 bits";
    EXPECT_EQ(PortTable[0].IntEnabled, 0);
    EXPECT_EQ(PortTable[0].RXBuffer, nullptr);
    EXPECT_EQ(PortTable[0].TXBuffer, nullptr);
    EXPECT_EQ(BuffersAllocated[0], 0);
    EXPECT_EQ(fake::hw().vectors[0x0C], fake::OldIsr);
    // The trace also holds changes of the interrupt flag, so an empty one means the failed calls
    // never got as far as the hardware.
    EXPECT_TRUE(fake::hw().trace.empty());

    // Calls meant for an open port fail quietly on this one.
    int c = 0;
    EXPECT_EQ(ReadChar(0, &c), -1);
    EXPECT_EQ(WriteChar(0, 'x'), -1);
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 0u);
    EXPECT_TRUE(fake::IoOnly().empty());
}

TEST_F(Transfer, ReceiveCapacityOverflowMarkAndErrors) {
    Open(0);
    Feed(kCom1, "x");
    ASSERT_TRUE(fake::Raise(4));
    // A received character takes a 16-bit word in the queue, so one character counts as two bytes.
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 2u);
    EXPECT_EQ(ReadAll(0), "x");
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 0u);

    std::string burst;
    // 1000 bytes hold 500 words, so 501 characters are exactly one too many.
    for (int i = 0; i < 501; ++i) burst += static_cast<char>('A' + i % 26);
    Feed(kCom1, burst);
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 1000u);
    // Zero records that the last put found no room; the driver needs it to mark the gap later.
    EXPECT_EQ(PortTable[0].LastPut, 0);
    int rc = 0;
    EXPECT_EQ(ReadAll(0, &rc), burst.substr(0, 500)) << "the 501st is dropped";
    EXPECT_EQ(rc, -1);

    // The next character to find room carries the overflow mark and is not delivered.
    Feed(kCom1, "yz");
    ASSERT_TRUE(fake::Raise(4));
    int c = '?';
    rc = ReadChar(0, &c);
    // The mark is bit 15 of a 16-bit word, so it comes back sign-extended as a negative number.
    // The mask recovers 0x8000 and tells it from the -1 of an empty queue.
    EXPECT_LT(rc, 0);
    EXPECT_EQ(rc & 0xFFFF, 0x8000);
    EXPECT_STREQ(COMError(static_cast<uint16_t>(rc)), "buffer overflow");
    EXPECT_EQ(c, '?');
    EXPECT_EQ(ReadAll(0), "z");

    // The line status bits land in the high byte of the word: 0x08 becomes 0x0800, and two errors
    // at once, 0x0C, give 0x0C00.
    struct Case {
        uint8_t lsr;
        int word;
    } errors[] = {{0x08, 0x0800}, {0x04, 0x0400}, {0x02, 0x0200}, {0x10, 0x1000}, {0x0C, 0x0C00}};
    for (const Case& e : errors) {
        SCOPED_TRACE(e.word);
        fake::Receive(kCom1, 'e', e.lsr);
        Feed(kCom1, "k");
        ASSERT_TRUE(fake::Raise(4));
        // Two words are queued, one for the error and one for 'k'. The damaged 'e' is not
        // delivered, and c keeps its old value.
        EXPECT_EQ(SpaceUsedInRXBuffer(0), 4u);
        c = '?';
        EXPECT_EQ(ReadChar(0, &c), e.word);
        EXPECT_EQ(c, '?');
        EXPECT_EQ(ReadAll(0), "k");
    }
}

TEST_F(Transfer, WriteRestartsIdleTransmitter) {
    Open(0);
    ASSERT_TRUE(fake::Raise(4));  // the report raised by enabling
    fake::ClearTrace();
    // Only the low byte is sent: 0x141 leaves as 0x41, the letter 'A'.
    EXPECT_EQ(WriteChar(0, 0x141), 0);
    // An idle transmitter has already given its report and would stay silent. Switching the
    // transmitter source off and on makes the UART report again, and that interrupt fetches the
    // byte.
    EXPECT_EQ(fake::IoOnly(), (std::vector<fake::Op>{W(kCom1 + 1, 0x0D), W(kCom1 + 1, 0x0F)}));
    EXPECT_EQ(PortTable[0].TXIdle, 0);
    EXPECT_TRUE(fake::WritesTo(kCom1).empty()) << "the byte leaves through the interrupt";

    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(fake::WritesTo(kCom1), std::vector<uint8_t>{0x41});

    // Not idle: a further byte is only queued.
    fake::ClearTrace();
    EXPECT_EQ(WriteChar(0, 'B'), 0);
    EXPECT_TRUE(fake::IoOnly().empty());
    fake::ShiftOut(kCom1);
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(fake::WritesTo(kCom1), std::vector<uint8_t>{'B'});
    // This report finds the queue empty, which is what makes the transmitter idle again.
    fake::ShiftOut(kCom1);
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(PortTable[0].TXIdle, 1);
    EXPECT_EQ(Sent(kCom1), "AB");

    // A full transmit queue refuses at once.
    fake::ClearTrace();
    // The transmit queue takes one byte per character, so 1000 fit. No interrupt is raised in the
    // loop, so nothing drains meanwhile.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(WriteChar(0, 'f'), 0);
    EXPECT_EQ(WriteChar(0, 'g'), -1);
}

TEST_F(Transfer, BurstPerTransmitterInterrupt) {
    struct Case {
        const char* chip;
        uint8_t fifoBits;
        size_t perInterrupt;
    } cases[] = {{"16550A", 0xC0, 16}, {"16450", 0x00, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        // Each case needs a fresh driver and fresh hardware, and the framework calls SetUp only
        // once per test.
        SetUp();
        // This replaces the chip the fixture added, so it has to come before Open programs it.
        fake::AddUart(kCom1, c.fifoBits);
        Open(0);
        ASSERT_TRUE(fake::Raise(4));
        std::string text = "abcdefghijklmnopqrst";
        for (char ch : text) ASSERT_EQ(WriteChar(0, ch), 0);
        std::vector<size_t> perInterrupt;
        // A chip that takes one byte at a time needs 20 rounds for this text; the limit of 40 ends
        // the loop if the driver stalls.
        for (int guard = 0; guard < 40 && Sent(kCom1).size() < text.size(); ++guard) {
            ASSERT_TRUE(fake::Raise(4));
            perInterrupt.push_back(fake::UartAt(kCom1).txFifo.size());
            fake::ShiftOut(kCom1);
        }
        EXPECT_EQ(Sent(kCom1), text);
        ASSERT_FALSE(perInterrupt.empty());
        // Only the first burst is compared, because the last may be shorter: the 20 characters
        // leave a 16550A as 16 and 4.
        EXPECT_EQ(perInterrupt.front(), c.perInterrupt);
        TearDown();
    }
}

TEST_F(Transfer, XonXoffAreFlowControlOnlyUnderProtocol1) {
    Open(0);
    ASSERT_TRUE(fake::Raise(4));
    // The literal is split because a hex escape takes in every hex digit that follows, and 'b' and
    // 'c' are hex digits.
    Feed(kCom1,
         "a\x13"
         "b\x11"
         "c");
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(ReadAll(0),
              "a\x13"
              "b\x11"
              "c");

    SetProtocol(0, 1, 0);
    Feed(kCom1,
         "a\x13"
         "b\x11"
         "c");
    ASSERT_TRUE(fake::Raise(4));
    // The control characters are acted on and removed. XOFF comes before XON here, so transmission
    // ends up enabled again.
    EXPECT_EQ(ReadAll(0), "abc");

    // XOFF holds transmission; XON resumes it straight away when the transmitter is idle.
    Feed(kCom1, "\x13");
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(PortTable[0].TXEnabled, 0);
    fake::ClearTrace();
    EXPECT_EQ(WriteChar(0, 'q'), 0);
    // While transmission is held, a write only queues the byte and does not restart the
    // transmitter.
    EXPECT_TRUE(fake::IoOnly().empty());
    Feed(kCom1, "\x11");
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(PortTable[0].TXEnabled, 1);
    // The byte goes out within the same interrupt that brought the XON.
    EXPECT_EQ(fake::WritesTo(kCom1), std::vector<uint8_t>{'q'});
}

TEST_F(Transfer, ModemLineGatesTransmissionUnderProtocol2) {
    Open(0);
    ASSERT_TRUE(fake::Raise(4));
    // The fake's MSR is still zero, so CTS, bit 0x10, is low and transmission is held from the
    // start.
    SetProtocol(0, 2, 0);  // CTS low
    EXPECT_EQ(PortTable[0].TXEnabled, 0);
    fake::ClearTrace();
    EXPECT_EQ(WriteChar(0, 'q'), 0);
    EXPECT_TRUE(fake::IoOnly().empty());
    fake::Uart& u = fake::UartAt(kCom1);
    u.msr = 0x10;
    // The fake does not notice a changed level by itself; without this flag there is no modem
    // status report for the service to act on.
    u.msrChanged = true;
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(PortTable[0].TXEnabled, 1);
    EXPECT_EQ(fake::WritesTo(kCom1), std::vector<uint8_t>{'q'});
    u.msr = 0x00;
    u.msrChanged = true;
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(PortTable[0].TXEnabled, 0);
}

TEST_F(Transfer, ReceiveFlowControlThresholds) {
    Open(0);
    ASSERT_TRUE(fake::Raise(4));
    SetProtocol(0, 1, 1);
    // Sending that byte off and serving the report leaves the transmitter idle, and the trace can
    // then start clean.
    fake::ShiftOut(kCom1);  // the XON sent by SetProtocol
    ASSERT_TRUE(fake::Raise(4));
    fake::ClearTrace();

    // 349 characters make 698 bytes, just below the mark of 700; the next one reaches it exactly.
    Feed(kCom1, std::string(349, 'r'));
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 698u);
    EXPECT_EQ(fake::CountWrites(kCom1, 0x13), 0);
    Feed(kCom1, "r");
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(fake::CountWrites(kCom1, 0x13), 1) << "XOFF at 700 bytes";
    EXPECT_EQ(PortTable[0].RXFlowing, 0);
    // RXFlowing is already 0, so the service must not send a second XOFF although the queue is
    // still above the mark.
    Feed(kCom1, std::string(10, 'r'));
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(fake::CountWrites(kCom1, 0x13), 1) << "only once";
    fake::ShiftOut(kCom1);
    ASSERT_TRUE(fake::Raise(4));

    // 720 bytes held: the read that finds 300 or fewer lets the peer go.
    int c = 0;
    // The fill is checked before the character is taken. Of 720 bytes, 210 reads remove 420, but
    // the last of them still found 302, so no XON goes out. The 211th finds 300 and sends it.
    for (int i = 0; i < 210; ++i) ASSERT_EQ(ReadChar(0, &c), 0);
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 300u);
    EXPECT_EQ(fake::CountWrites(kCom1, 0x11), 0);
    ASSERT_EQ(ReadChar(0, &c), 0);
    EXPECT_EQ(fake::CountWrites(kCom1, 0x11), 1);
    // 360 characters came in and 211 have been read, so 149 are left.
    EXPECT_EQ(ReadAll(0).size(), 149u);
    EXPECT_EQ(fake::CountWrites(kCom1, 0x11), 1) << "only once";
    EXPECT_EQ(PortTable[0].RXFlowing, 1);
}

TEST_F(Transfer, HardwareFlowControlDropsAndRaisesDtrRts) {
    Open(0);
    ASSERT_TRUE(fake::Raise(4));
    // CTS is raised before protocol 2 is chosen, so the send side is not held and only the receive
    // side matters here.
    fake::UartAt(kCom1).msr = 0x10;
    SetProtocol(0, 2, 1);
    Feed(kCom1, std::string(350, 'r'));
    ASSERT_TRUE(fake::Raise(4));
    // DTR and RTS, bits 0 and 1, go low to stop the peer. OUT2, bit 3, has to stay set because a
    // PC passes the UART's interrupt through it.
    EXPECT_EQ(fake::UartAt(kCom1).mcr, 0x0C);
    int c = 0;
    // 350 characters fill 700 bytes. The 200th read still finds 302 and leaves the lines low; the
    // 201st finds 300 and raises them.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ReadChar(0, &c), 0);
    EXPECT_EQ(fake::UartAt(kCom1).mcr, 0x0C);
    ASSERT_EQ(ReadChar(0, &c), 0);
    EXPECT_EQ(fake::UartAt(kCom1).mcr, 0x0F);
}

TEST_F(Transfer, SharedLineMovesBetweenEntries) {
    // Port 0 is configured but not enabled, so opening port 2 hooks the line for that port alone.
    ASSERT_EQ(InitPort(0, 9600, 2, 1, 8), 0);
    Open(2);
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsr2);
    EXPECT_EQ(SavedVector[0], fake::OldIsr);
    ASSERT_EQ(EnableCOMInterrupt(0, 1000), 0);
    // With both ports of IRQ 4 enabled, one routine has to serve the two UARTs.
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsrPair02);
    EXPECT_FALSE(fake::Masked(4));

    Feed(kCom1, "one");
    Feed(kCom3, "three");
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(ReadAll(0), "one");
    EXPECT_EQ(ReadAll(2), "three");
    Feed(kCom3, "kept");
    ASSERT_TRUE(fake::Raise(4));

    DisableCOMInterrupt(0);
    // Port 2 still uses the line, so it gets its single routine back and the line stays unmasked.
    // Only the last port to leave restores the old vector and masks it.
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsr2);
    EXPECT_EQ(fake::UartAt(kCom1).ier, 0x00);
    EXPECT_FALSE(fake::Masked(4));
    DisableCOMInterrupt(2);
    EXPECT_EQ(fake::hw().vectors[0x0C], fake::OldIsr);
    EXPECT_TRUE(fake::Masked(4));
    // The slot must keep the routine found before the first hook. Saving one of the driver's own
    // routines during a switch would lose the way back.
    EXPECT_EQ(SavedVector[0], fake::OldIsr);

    // The buffers and what they hold stay until the port is closed.
    EXPECT_EQ(SpaceUsedInRXBuffer(2), 8u);
    ASSERT_EQ(EnableCOMInterrupt(2, 1000), 0);
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsr2);
    EXPECT_EQ(ReadAll(2), "kept");
}

TEST_F(Transfer, PairServiceKeepsTransmitterReportOfFirstPort) {
    Open(0);
    Open(2);
    ASSERT_TRUE(fake::Raise(4));
    // The first write restarts the idle transmitter; the other two only join the queue, so one
    // interrupt can load all three.
    for (char ch : std::string("xyz")) ASSERT_EQ(WriteChar(0, ch), 0);
    ASSERT_TRUE(fake::Raise(4));  // 16-byte burst: all three in the FIFO
    EXPECT_EQ(fake::UartAt(kCom1).txFifo.size(), 3u);
    EXPECT_EQ(PortTable[0].TXIdle, 0);

    // COM1's transmitter empties while COM3 is being served: the pair loop reads COM1's IIR,
    // which consumes the report; the transmitter must still go idle, not stall.
    Feed(kCom3, "d");
    bool shifted = false;
    fake::hw().onIo = [&](const fake::Op& op) {
        // Reading COM3's line status happens inside its service, so COM1's report appears at a
        // moment when COM1 is not being looked at. The flag lets this happen once.
        if (!shifted && op.kind == 'r' && op.address == kCom3 + 5) {
            shifted = true;
            fake::ShiftOut(kCom1);
        }
    };
    ASSERT_TRUE(fake::Raise(4));
    // The hook refers to a local variable and must be gone before the test returns.
    fake::hw().onIo = nullptr;
    ASSERT_TRUE(shifted);
    EXPECT_EQ(PortTable[0].TXIdle, 1);
    EXPECT_EQ(ReadAll(2), "d");

    fake::ClearTrace();
    EXPECT_EQ(WriteChar(0, 'w'), 0);
    // These two writes show that the restart took place. If TXIdle had stayed 0, the byte would
    // only have been queued, with no report left to fetch it.
    EXPECT_EQ(fake::WritesTo(kCom1 + 1), (std::vector<uint8_t>{0x0D, 0x0F}));
    ASSERT_TRUE(fake::Raise(4));
    EXPECT_EQ(Sent(kCom1), "xyzw");
}

TEST_F(Transfer, PortOnItsOwnLine) {
    ASSERT_EQ(SetIRQ(2, 5), 0);
    // The value only has to differ from OldIsr, so that a mix-up of the two save slots shows; it
    // is replaced before IRQ 5 is raised.
    fake::hw().vectors[0x0D] = ComIsr3;  // stands for whatever was hooked on IRQ 5 before
    Open(0);
    Open(2);
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsr0);
    EXPECT_EQ(fake::hw().vectors[0x0D], ComIsr2);
    EXPECT_FALSE(fake::Masked(4));
    EXPECT_FALSE(fake::Masked(5));
    Feed(kCom3, "five");
    ASSERT_TRUE(fake::Raise(5));
    EXPECT_EQ(ReadAll(2), "five");

    DisableCOMInterrupt(2);  // restored from its own slot, not the one of the shared line
    EXPECT_EQ(fake::hw().vectors[0x0D], ComIsr3);
    EXPECT_TRUE(fake::Masked(5));
    EXPECT_EQ(fake::hw().vectors[0x0C], ComIsr0);
    DisableCOMInterrupt(0);
    EXPECT_EQ(fake::hw().vectors[0x0C], fake::OldIsr);
    EXPECT_TRUE(fake::Masked(4));
}

TEST_F(Transfer, EndOfInterruptForSlaveLines) {
    ASSERT_EQ(SetIRQ(1, 11), 0);
    Open(1);
    fake::ClearTrace();
    ASSERT_TRUE(fake::Raise(11));
    EXPECT_EQ(fake::hw().vectors[0x73], ComIsr1);
    std::vector<fake::Op> trace = fake::hw().trace;
    ASSERT_GE(trace.size(), 3u);
    // A slave line needs the end-of-interrupt command at both controllers; with one left out, that
    // controller would hold back further interrupts of equal or lower priority.
    EXPECT_EQ(std::vector<fake::Op>(trace.end() - 3, trace.end()),
              (std::vector<fake::Op>{{'c', 0, 0}, W(0x20, 0x20), W(0xA0, 0x20)}));
}

TEST_F(Transfer, CloseCom) {
    RTComInit();
    fake::ClearTrace();
    CloseCom(1);  // never configured
    EXPECT_TRUE(fake::hw().trace.empty());

    Open(0);
    ASSERT_TRUE(fake::Raise(4));
    // No interrupt follows these writes, so both bytes are still queued when the port is closed.
    ASSERT_EQ(WriteChar(0, 'u'), 0);
    ASSERT_EQ(WriteChar(0, 'v'), 0);
    // The BIOS entry is cleared so that the check below can see CloseCom write the base back.
    fake::hw().bios[0] = 0;
    fake::ClearTrace();
    CloseCom(0);
    EXPECT_EQ(fake::WritesTo(kCom1 + 1), std::vector<uint8_t>{0x00});
    EXPECT_EQ(fake::WritesTo(kCom1 + 2), std::vector<uint8_t>{0x00});
    EXPECT_TRUE(fake::WritesTo(kCom1).empty()) << "unsent bytes are dropped";
    EXPECT_EQ(fake::hw().vectors[0x0C], fake::OldIsr);
    EXPECT_TRUE(fake::Masked(4));
    EXPECT_EQ(fake::hw().bios[0], kCom1);
    EXPECT_EQ(PortTable[0].RXBuffer, nullptr);
    EXPECT_EQ(PortTable[0].TXBuffer, nullptr);
    EXPECT_EQ(BuffersAllocated[0], 0);
    EXPECT_EQ(PortTable[0].Initialized, 0);
    EXPECT_EQ(PortTable[0].TXBurst, 1);

    // Opened again, it starts from empty buffers.
    Open(0);
    EXPECT_EQ(SpaceUsedInRXBuffer(0), 0u);
    EXPECT_EQ(PortTable[0].TXBuffer->Used, 0);
}

TEST_F(Transfer, ExitClosesEverythingAndGivesBoardLineBack) {
    // COM2 moves to IRQ 5, so the exit has to give back two separate lines besides the board's.
    SetIRQ(1, 5);
    RTComInit();
    // The board's ports start at number 4, past the end of the table, so ports 0 to 2 keep their
    // own lines.
    ASSERT_EQ(SetCOMBoardTyp(0, 0x2A0, 7, 4), 0);
    ASSERT_EQ(BoardOldVector, fake::OldIsr);
    fake::hw().vectors[0x0F] = ComIsr3;  // something else took the board's line meanwhile
    Open(0);
    Open(1);
    Open(2);
    RTComExit();
    for (int port = 0; port < 3; ++port) {
        EXPECT_EQ(PortTable[port].Initialized, 0) << port;
        EXPECT_EQ(BuffersAllocated[port], 0) << port;
    }
    EXPECT_EQ(fake::hw().vectors[0x0C], fake::OldIsr);
    EXPECT_EQ(fake::hw().vectors[0x0D], fake::OldIsr);
    EXPECT_TRUE(fake::Masked(4));
    EXPECT_TRUE(fake::Masked(5));
    // The exit restores the routine saved when the board was described, whatever is on the vector
    // by then.
    EXPECT_EQ(fake::hw().vectors[0x0F], fake::OldIsr);
    EXPECT_FALSE(fake::Masked(7)) << "the board's line stays unmasked";
    EXPECT_EQ(fake::UartAt(kCom1).fcr, 0x00);
    EXPECT_EQ(fake::UartAt(kCom3).fcr, 0x00);
}

// Sets up a board on IRQ 5 whose first port is entry 2, so COM3 and COM4 are served through the
// board's status register instead of lines of their own.
class Board : public Transfer {
protected:
    static constexpr uint16_t kCom4 = 0x2E8;
    void Describe(int type) {
        RTComInit();
        fake::AddUart(kCom4);
        ASSERT_EQ(SetCOMBoardTyp(type, 0x2A0, 5, 2), 0);
        SetIOBase(2, kCom3);
        SetIOBase(3, kCom4);
        Open(2);
        Open(3);
        // Drop the reports raised by enabling: the status scripts below drive the service.
        fake::UartAt(kCom3).threPending = false;
        fake::UartAt(kCom4).threPending = false;
        // Both UARTs hold data before the interrupt, so text arriving in a queue proves that the
        // service visited that port.
        Feed(kCom3, "third");
        Feed(kCom4, "fourth");
    }
};

TEST_F(Board, EntriesServeReportedPorts) {
    struct Case {
        int type;
        uint16_t status;
        std::vector<uint8_t> reads;  // status register values, in order
        uint16_t bank2;
        std::vector<uint8_t> bank2Reads;
        IsrRoutine entry;
    } cases[] = {
        {0, 0x2A0, {0, 1, 0xFF}, 0, {}, BoardIsr0},
        {1, 0x2A7, {0x01, 0x02, 0x00}, 0, {}, BoardIsr1},
        // second bank idle; then the last read finds a port again and the loop goes on
        {2, 0x2A7, {0x00, 0x01, 0x01, 0x02, 0x00, 0x00}, 0x2E7, {0x00, 0x00}, BoardIsr2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        Describe(c.type);
        EXPECT_EQ(fake::hw().vectors[0x0D], c.entry);
        fake::hw().script[c.status] = {c.reads.begin(), c.reads.end()};
        if (c.bank2 != 0) fake::hw().script[c.bank2] = {c.bank2Reads.begin(), c.bank2Reads.end()};
        ASSERT_TRUE(fake::Raise(5));
        // An empty script means that the service took every prepared status value and did not stop
        // early.
        EXPECT_TRUE(fake::hw().script[c.status].empty());
        if (c.bank2 != 0) {
            EXPECT_TRUE(fake::hw().script[c.bank2].empty());
        }
        EXPECT_EQ(ReadAll(2), "third");
        EXPECT_EQ(ReadAll(3), "fourth");
        TearDown();
    }
}

TEST_F(Board, PortOutsideTheTableEndsTheService) {
    struct Case {
        int type;
        uint16_t status;
        std::vector<uint8_t> reads;
        uint16_t bank2;
        std::vector<uint8_t> bank2Reads;
    } cases[] = {
        {0, 0x2A0, {2, 0}, 0, {}},                // port 4
        {2, 0x2A7, {0x00, 0x01}, 0x2E7, {0x01}},  // second bank: port 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        Describe(c.type);
        fake::hw().script[c.status] = {c.reads.begin(), c.reads.end()};
        if (c.bank2 != 0) fake::hw().script[c.bank2] = {c.bank2Reads.begin(), c.bank2Reads.end()};
        fake::ClearTrace();
        ASSERT_TRUE(fake::Raise(5));
        EXPECT_EQ(fake::hw().script[c.status].size(), 1u) << "stopped at the first report";
        // Even when the service stops early, it must send the end-of-interrupt command once, or
        // the line would stay blocked.
        EXPECT_EQ(fake::WritesTo(0x20), std::vector<uint8_t>{0x20});
        // The text fed to COM3 is still in its UART, so no port was served by mistake.
        EXPECT_EQ(SpaceUsedInRXBuffer(2), 0u);
        TearDown();
    }
}

}  // namespace
