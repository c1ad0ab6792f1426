// The UART at register level: models, FIFO trigger and time-out, interrupt identification.
#include "support/machine_fixture.h"

namespace {

using namespace uart;

using Uart = Machine;

TEST_F(Uart, FifoProbeTellsTheModelsApart) {
    struct Case {
        pc::UartModel model;
        uint8_t iirAfterFcr;
    } cases[] = {{pc::UartModel::U16550A, 0xC1}, {pc::UartModel::U16450, 0x01}};
    for (const Case& c : cases) {
        pc::ResetForTests();
        pc::BindComFd(1, pty1->slave);
        pc::SetUartModel(1, c.model);
        Open();
        EXPECT_EQ(In(COM1, kIIR), 0x01);
        Out(COM1, kFCR, 0x01);
        EXPECT_EQ(In(COM1, kIIR), c.iirAfterFcr);
        Out(COM1, kFCR, 0x00);
        EXPECT_EQ(In(COM1, kIIR), 0x01);
        // Divisor latch and scratch register on both.
        Out(COM1, kLCR, 0x80);
        Out(COM1, 0, 0x0C);
        Out(COM1, 1, 0x00);
        EXPECT_EQ(In(COM1, 0), 0x0C);
        Out(COM1, kLCR, 0x03);
        Out(COM1, kSCR, 0x5A);
        EXPECT_EQ(In(COM1, kSCR), 0x5A);
        EXPECT_EQ(In(COM1, kLCR), 0x03);
    }
}

TEST_F(Uart, AbsentPortsAndOtherAddressesReadFF) {
    Open(1);
    EXPECT_EQ(InByte(COM2 + kLSR), 0xFF);  // COM2 bound but never read from the table: not open
    EXPECT_EQ(InByte(0x3E8 + kIIR), 0xFF);
    EXPECT_EQ(InByte(0x300), 0xFF);
    OutByte(0x300, 0x12);
    EXPECT_EQ(In(COM1, kLSR), 0x60);  // present: transmitter empty, nothing received
}

TEST_F(Uart, ReceiveTriggerLevelsAndCharacterTimeout) {
    struct Case {
        uint8_t fcr;
        int trigger;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        pc::ResetForTests();
        pc::BindComFd(1, pty1->slave);
        Open();
        Out(COM1, kFCR, c.fcr);
        Out(COM1, kIER, 0x01);
        for (int i = 0; i < c.trigger - 1; ++i) pc::InjectRx(1, static_cast<uint8_t>('a' + i), 0);
        if (c.trigger > 1) {
            EXPECT_EQ(In(COM1, kIIR), 0xCC);  // below the trigger, nothing more arriving: time-out
            EXPECT_EQ(In(COM1, kRBR), 'a');   // reading a character ends the indication
            if (c.trigger > 2) {
                EXPECT_EQ(In(COM1, kIIR), 0xC1);
                pc::PollLines();  // still nothing arriving: indicated again
                EXPECT_EQ(In(COM1, kIIR), 0xCC);
            }
            pc::InjectRx(1, 'y', 0);
        }
        pc::InjectRx(1, 'z', 0);
        EXPECT_EQ(In(COM1, kIIR), 0xC4);
        Out(COM1, kIER, 0x00);
        EXPECT_EQ(In(COM1, kIIR), 0xC1);  // the source turned off
    }
}

TEST_F(Uart, FifoHoldsSixteenAndTheRestWaitsUnlost) {
    Open();
    Out(COM1, kFCR, 0x01);
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>(i & 0xFF);
    sent.erase(std::remove(sent.begin(), sent.end(), '\xFF'), sent.end());  // plain bytes only
    Arrive(*pty1, sent);
    std::string got;
    for (int guard = 0; guard < 1000 && got.size() < sent.size(); ++guard) {
        while (In(COM1, kLSR) & 0x01) got += static_cast<char>(In(COM1, kRBR));
        pc::PollLines();
    }
    EXPECT_EQ(got, sent);
}

TEST_F(Uart, Uart16450HoldsOneCharacterAndHasNoTimeout) {
    pc::SetUartModel(1, pc::UartModel::U16450);
    Open();
    Out(COM1, kIER, 0x01);
    for (char c : std::string("xyz")) pc::InjectRx(1, static_cast<uint8_t>(c), 0);
    pc::PollLines();
    EXPECT_EQ(In(COM1, kIIR), 0x04);
    std::string got;
    while (In(COM1, kLSR) & 0x01) got += static_cast<char>(In(COM1, kRBR));
    EXPECT_EQ(got, "xyz");
    EXPECT_EQ(In(COM1, kIIR), 0x01);
}

TEST_F(Uart, InterruptPriorityAndClearingRules) {
    pc::SetUartModel(1, pc::UartModel::U16450);
    Open();
    Out(COM1, kIER, 0x0F);  // turning the transmitter source on raises it at once
    EXPECT_EQ(In(COM1, kIIR), 0x02);
    EXPECT_EQ(In(COM1, kIIR), 0x01);  // reading kIIR cleared it
    Out(COM1, kIER, 0x0D);
    Out(COM1, kIER, 0x0F);
    pc::InjectRx(1, 'E', 0x08);           // framing error
    EXPECT_EQ(In(COM1, kIIR), 0x06);      // line status first; the transmitter stays pending
    EXPECT_EQ(In(COM1, kLSR), 0x69);      // error, data ready, transmitter empty
    EXPECT_EQ(In(COM1, kLSR) & 0x1E, 0);  // reading kLSR cleared the error bits
    EXPECT_EQ(In(COM1, kIIR), 0x04);
    EXPECT_EQ(In(COM1, kRBR), 'E');
    EXPECT_EQ(In(COM1, kIIR), 0x02);
    Out(COM1, kTHR, 'q');  // a byte written re-arms it as the transmitter empties
    EXPECT_EQ(In(COM1, kIIR), 0x02);
    EXPECT_EQ(In(COM1, kIIR), 0x01);
    // A pseudo-terminal shows CTS, DSR and DCD on, RI off, and never changes them.
    EXPECT_EQ(In(COM1, kMSR), 0xB0);
}

TEST_F(Uart, ErrorBitsBelongToTheCharacterJustRead) {
    Open();
    Out(COM1, kFCR, 0x01);
    pc::InjectRx(1, 'A', 0);
    pc::InjectRx(1, 'B', 0x04);  // parity error
    pc::InjectRx(1, 'C', 0);
    // The interrupt handler's order: kRBR, then kLSR for that character.
    std::string errors;
    for (int i = 0; i < 3; ++i) {
        char c = static_cast<char>(In(COM1, kRBR));
        errors += c;
        errors += (In(COM1, kLSR) & 0x1E) ? '!' : '.';
    }
    EXPECT_EQ(errors, "A.B!C.");
    // Polled order: kLSR announces the character waiting in kRBR.
    pc::InjectRx(1, 'D', 0x10);
    EXPECT_EQ(In(COM1, kLSR) & 0x1F, 0x11);
    EXPECT_EQ(In(COM1, kRBR), 'D');
    EXPECT_EQ(In(COM1, kLSR) & 0x1F, 0x00);
}

}  // namespace
