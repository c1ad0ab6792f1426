// The 8259 pair and interrupt delivery: OUT2 gating, masks, in-service and end of interrupt,
// nesting by priority, the default routines.
#include <string>

#include "pc/pic_regs.h"
#include "support/machine_fixture.h"

namespace {

using namespace uart;

std::string g_log;
bool g_eoi = true;        // routines acknowledge the 8259
bool g_serve = true;      // COM1's routine serves its UART
bool g_nestCom2 = false;  // COM1's routine enables interrupts and makes COM2 request
bool g_nestCom1 = false;  // COM2's routine enables interrupts and makes COM1 request

// Serves a UART as a driver would: reads IIR until nothing is pending.
void Serve(uint16_t base) {
    for (int guard = 0; guard < 16; ++guard) {
        uint8_t id = InByte(static_cast<uint16_t>(base + kIIR)) & IIR_ID_MASK;
        if (id == IIR_NO_INT) break;
        if (id == IIR_RDI || id == IIR_CTI || id == IIR_RLSI) {
            InByte(static_cast<uint16_t>(base + kRBR));
            InByte(static_cast<uint16_t>(base + kLSR));
        }
    }
}

// The routine of COM1 or COM2. Asked to nest, it enables interrupts and makes the other COM
// request: COM2 (IRQ 3) outranks COM1 (IRQ 4) and comes in at once; COM1 must wait.
template <int Com>
void ComRoutine() {
    constexpr uint16_t own = Com == 1 ? COM1 : COM2;
    constexpr uint16_t other = Com == 1 ? COM2 : COM1;
    g_log += Com == 1 ? "[1" : "[2";
    if (Com == 1 ? g_nestCom2 : g_nestCom1) {
        EnableInterrupts();
        OutByte(other + kIER, 0x00);
        OutByte(other + kIER, IER_THRI);
    }
    if (Com == 2 || g_serve) Serve(own);
    DisableInterrupts();
    if (g_eoi) OutByte(pic::kMasterCommand, pic::OCW2_EOI);
    g_log += "]";
}

class Pic : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        g_log.clear();
        g_eoi = true;
        g_serve = true;
        g_nestCom2 = g_nestCom1 = false;
        Open(1);
        Open(2);
        SetVector(0x0C, ComRoutine<1>);
        SetVector(0x0B, ComRoutine<2>);
    }
    static void Unmask(int irq) {
        OutByte(0x21, static_cast<uint8_t>(InByte(0x21) & ~(1u << irq)));
    }
};

TEST_F(Pic, SerialLinesStartMaskedAndUnusedVectorsAreHarmless) {
    EXPECT_EQ(InByte(0x21) & 0x18, 0x18);
    EXPECT_EQ(InByte(0xA1), 0xFF);
    for (int v : {0x00, 0x0D, 0x21, 0x72, 0xFF}) {
        IsrRoutine r = GetVector(v);
        ASSERT_NE(r, nullptr) << v;
        r();
    }
    OutByte(0xA1, 0xFB);
    EXPECT_EQ(InByte(0xA1), 0xFB);
}

TEST_F(Pic, Out2GatesTheUartAndTheMaskHoldsTheRequest) {
    Out(COM1, kIER, 0x02);  // transmitter empty pending at the UART
    Unmask(4);
    EXPECT_EQ(g_log, "");  // OUT2 off: the line stays quiet
    Out(COM1, kMCR, 0x08);
    EXPECT_EQ(g_log, "[1]");
    // Masked: the request waits at the 8259 until the line is opened.
    OutByte(0x21, static_cast<uint8_t>(InByte(0x21) | 0x10));
    Out(COM1, kIER, 0x00);
    Out(COM1, kIER, 0x02);
    EXPECT_EQ(g_log, "[1]");
    OutByte(0x20, 0x0A);
    EXPECT_EQ(InByte(0x20) & 0x10, 0x10);  // requested
    Unmask(4);
    EXPECT_EQ(g_log, "[1][1]");
}

TEST_F(Pic, InterruptFlagDefersDelivery) {
    Out(COM1, kMCR, 0x08);
    Unmask(4);
    DisableInterrupts();
    Out(COM1, kIER, 0x02);
    EXPECT_EQ(g_log, "");
    EnableInterrupts();
    EXPECT_EQ(g_log, "[1]");
}

TEST_F(Pic, InServiceLineWaitsForEndOfInterrupt) {
    g_eoi = false;
    Out(COM1, kMCR, 0x08);
    Unmask(4);
    Out(COM1, kIER, 0x02);
    EXPECT_EQ(g_log, "[1]");
    OutByte(0x20, 0x0B);
    EXPECT_EQ(InByte(0x20), 0x10);  // in service
    Out(COM1, kIER, 0x00);
    Out(COM1, kIER, 0x02);  // new request while in service
    EXPECT_EQ(g_log, "[1]");
    g_eoi = true;
    OutByte(0x20, 0x20);  // non-specific end of interrupt
    EXPECT_EQ(g_log, "[1][1]");
    EXPECT_EQ(InByte(0x20), 0x00);
}

TEST_F(Pic, EdgeTriggeredLineThatStaysHighIsNotDeliveredAgain) {
    g_serve = false;  // like a routine that does not know the UART: it only acknowledges
    Out(COM1, kMCR, 0x08);
    Unmask(4);
    Out(COM1, kIER, 0x02);
    EXPECT_EQ(g_log, "[1]");
    EnableInterrupts();
    EXPECT_EQ(In(COM1, kIIR), 0x02);  // still pending at the UART
    EXPECT_EQ(g_log, "[1]");
    Out(COM1, kIER, 0x00);  // the line falls and rises again: a new request
    Out(COM1, kIER, 0x02);
    EXPECT_EQ(g_log, "[1][1]");
}

TEST_F(Pic, HigherPriorityLineNestsLowerOneWaits) {
    Out(COM1, kMCR, 0x08);
    Out(COM2, kMCR, 0x08);
    Unmask(3);
    Unmask(4);
    g_nestCom2 = true;
    Out(COM1, kIER, 0x02);
    EXPECT_EQ(g_log, "[1[2]]");
    g_log.clear();
    g_nestCom2 = false;
    g_nestCom1 = true;
    Out(COM2, kIER, 0x00);
    Out(COM2, kIER, 0x02);
    EXPECT_EQ(g_log, "[2][1]");
}

TEST_F(Pic, EndOfInterruptClearsTheHighestPriorityInService) {
    g_eoi = false;
    g_nestCom2 = true;
    Out(COM1, kMCR, 0x08);
    Out(COM2, kMCR, 0x08);
    Unmask(3);
    Unmask(4);
    Out(COM1, kIER, 0x02);
    OutByte(0x20, 0x0B);
    EXPECT_EQ(InByte(0x20), 0x18);
    OutByte(0x20, 0x20);
    EXPECT_EQ(InByte(0x20), 0x10);
    OutByte(0x20, 0x20);
    EXPECT_EQ(InByte(0x20), 0x00);
}

}  // namespace
