// Port handles and byte I/O over the driver and the emulated UARTs; COM1 and COM2 are
// pseudo-terminals, time is virtual where the 40-tick limit matters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/machine_fixture.h"
#include "support/capture.h"
#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "rtcom/rtcom.h"
#include "util/os.h"

namespace {

// The machine with COM1 and COM2 on pseudo-terminals, and the driver started on it.
class Port : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        if (HasFatalFailure()) return;
        pc::UnbindCom(3);
        pc::UnbindCom(4);
        // The driver reads the firmware table once per run; the lines open when it is read.
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8);
        ASSERT_EQ(ReadBiosComBase(1), 0x2F8);
        RTComInit();
        g_messages.clear();
    }
    void TearDown() override {
        for (int h = 0; h < FISCAL_PORTS; ++h) end_comm(h);
        os::SetTickSource(nullptr);
        Machine::TearDown();
    }
};

TEST_F(Port, OpeningByComNumber) {
    struct Case {
        int com;
        int result;
        const char* refusal;  // level 2
    } cases[] = {{0, -1, "Port erróneo -1"}, {5, -1, "Port erróneo 4"}, {2, 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com);
        g_messages.clear();
        std::memset(Puertos[1].BufPaquete, 'x', sizeof Puertos[1].BufPaquete);
        Puertos[1].NroPaquete = 0x50;
        EXPECT_EQ(OpenCommFiscal(c.com), c.result);
        ASSERT_GE(g_messages.size(), 2u);
        EXPECT_EQ(g_messages[0].level, 2);
        EXPECT_EQ(g_messages[0].text, "OpenComFiscal COM" + std::to_string(c.com) + ".");
        EXPECT_EQ(g_messages[1].level, 1);
        EXPECT_EQ(g_messages[1].text, "Open port COM" + std::to_string(c.com) + "...");
        if (c.refusal != nullptr) {
            EXPECT_EQ(CountMessages(2, c.refusal), 1);
        } else {
            EXPECT_EQ(CountMessages(3, "OpenPort OK, PortNumber 1"), 1);
            EXPECT_EQ(Puertos[1].NroPaquete, 0x20);
            EXPECT_EQ(Puertos[1].BufPaquete[0], 0);
            EXPECT_EQ(Puertos[1].BufPaquete[FISCAL_BUFSIZE - 1], 0);
            EXPECT_EQ(ValidHandle(1), 1);
        }
    }
}

TEST_F(Port, SecondOpeningIsRefusedAndThePortKeepsWorking) {
    ASSERT_EQ(OpenCommFiscal(1), 0);
    Puertos[0].NroPaquete = 0x24;
    EXPECT_EQ(OpenCommFiscal(1), FISCAL_PORT_IN_USE);
    EXPECT_EQ(CountMessages(2, "Intento de abrir port inicializado. Retorno ERROR"), 1);
    EXPECT_EQ(Puertos[0].NroPaquete, 0x24);
    EXPECT_EQ(SendCommand(0, "abc"), 0);
    EXPECT_EQ(BufferEmpty(0), 1);  // flushes the line as a side effect of looking
    EXPECT_EQ(pty1->Receive(3), "abc");
    pty1->Send("z");
    EXPECT_EQ(GetByteTimed(0), 'z');
}

TEST_F(Port, OpeningAPortWithoutDeviceFailsInTheDriver) {
    EXPECT_EQ(OpenCommFiscal(3), FISCAL_ERROR);
    EXPECT_EQ(CountMessages(1, "InitPort falló (rc -1)"), 1);
    EXPECT_EQ(ValidHandle(2), 0);
}

TEST_F(Port, Closing) {
    EXPECT_EQ(CloseCommFiscal(0), 0);  // not open
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].level, 3);
    EXPECT_EQ(g_messages[0].text, "CloseComFiscal: Cierro 0");
    EXPECT_EQ(g_messages[1].level, 3);
    EXPECT_EQ(g_messages[1].text, "Intento de cerrar puerto no abierto (Handler 0)");
    end_comm(-1);
    EXPECT_EQ(CountMessages(3, "Intento de cerrar puerto no abierto (Handler -1)"), 1);

    ASSERT_EQ(OpenCommFiscal(1), 0);
    g_messages.clear();
    EXPECT_EQ(CloseCommFiscal(0), 0);
    EXPECT_EQ(CountMessages(2, "Cierro el puerto 1"), 1);
    EXPECT_EQ(ValidHandle(0), 0);
    EXPECT_EQ(PortTable[0].Initialized, 0);
    // Closed ports can be opened again, with a fresh sequence number.
    Puertos[0].NroPaquete = 0x40;
    EXPECT_EQ(OpenCommFiscal(1), 0);
    EXPECT_EQ(Puertos[0].NroPaquete, 0x20);
}

TEST_F(Port, OperationsOnAHandleThatIsNotOpen) {
    int byte = 7;
    for (int handle : {0, -1, 4}) {
        SCOPED_TRACE(handle);
        g_messages.clear();
        std::string invalid = "Handler (" + std::to_string(handle) + ") invalido";
        std::string uninitialised = "Error: Handler " + std::to_string(handle) + " no inicializado";
        EXPECT_EQ(SendByte(handle, 'a'), -1);
        EXPECT_EQ(GetByte(handle, &byte), -1);
        EXPECT_EQ(CountMessages(3, invalid), 2);
        EXPECT_EQ(SendCommand(handle, "abc"), -1);
        EXPECT_EQ(SetBaudRate(handle, 19200), -1);
        EXPECT_EQ(CountMessages(2, uninitialised), 2);
        EXPECT_EQ(FindMessage(1, "Cambio velocidad a 19200"), -1);
        EXPECT_EQ(BufferEmpty(handle), 1);
        EXPECT_EQ(ValidHandle(handle), 0);
    }
    EXPECT_EQ(byte, 7);
}

TEST_F(Port, CharacterWithLineErrorIsDropped) {
    ASSERT_EQ(OpenCommFiscal(1), 0);
    int byte = -5;
    pc::InjectRx(1, 'X', 0x08);  // framing error
    pc::InjectRx(1, 'Y', 0);
    EXPECT_EQ(BufferEmpty(0), 0);
    EXPECT_EQ(GetByte(0, &byte), -1);
    EXPECT_EQ(byte, -5);
    EXPECT_EQ(GetByte(0, &byte), 'Y');
    EXPECT_EQ(byte, 'Y');
    EXPECT_EQ(GetByte(0, &byte), -1);
    EXPECT_EQ(BufferEmpty(0), 1);
    // Within one timed wait the bad character is skipped and the next one delivered.
    pc::InjectRx(1, 'P', 0x04);
    pc::InjectRx(1, 'Q', 0);
    EXPECT_EQ(GetByteTimed(0), 'Q');
}

TEST_F(Port, SpeedChangeLogsBeforeTheDriverAndKeepsThePortOpen) {
    ASSERT_EQ(OpenCommFiscal(1), 0);
    termios t = pty1->MasterSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    pty1->Send("k");  // received before the change: still there after it
    for (int i = 0; i < 100 && BufferEmpty(0); ++i) pc::WaitForEvent();
    g_messages.clear();
    EXPECT_EQ(SetBaudRate(0, 19200), 0);
    t = pty1->MasterSettings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].level, 1);
    EXPECT_EQ(g_messages[0].text, "Cambio velocidad a 19200");
    EXPECT_EQ(GetByteTimed(0), 'k');
    // The driver refuses a speed of 0; the speed was logged first, the handle stays open.
    g_messages.clear();
    EXPECT_EQ(SetBaudRate(0, 0), -1);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].text, "Cambio velocidad a 0");
    EXPECT_EQ(g_messages[1].level, 1);
    EXPECT_EQ(g_messages[1].text, "Cambio de baudios falló (rc -1)");
    EXPECT_EQ(ValidHandle(0), 1);
    // Sending restarts the transmitter that the new settings stopped.
    EXPECT_EQ(SendCommand(0, "after"), 0);
    pc::PollLines();
    EXPECT_EQ(pty1->Receive(5), "after");
}

TEST_F(Port, FullTransmitBufferStopsThePacketAtTheFirstByteWithoutRoom) {
    ASSERT_EQ(OpenCommFiscal(1), 0);
    OutByte(0x21, static_cast<uint8_t>(InByte(0x21) | 0x10));  // hold IRQ 4: nothing drains
    std::string text;
    for (int i = 0; i < 1010; ++i) text += static_cast<char>('A' + i % 26);
    g_messages.clear();
    EXPECT_EQ(send_packet(0, text.c_str()), -1);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(SendCommand(0, "more"), -1);
    EXPECT_EQ(CountMessages(1, "Error mandando paquete"), 1);
    EXPECT_EQ(SendByte(0, 'z'), -1);
    OutByte(0x21, static_cast<uint8_t>(InByte(0x21) & ~0x10));
    pc::PollLines();
    EXPECT_EQ(pty1->Receive(1000), text.substr(0, 1000));
    EXPECT_EQ(pty1->Receive(1, 100), "");  // nothing beyond the first 1000
}

// Virtual clock: each reading advances it by one tick; at a chosen tick a character arrives.
uint32_t g_now = 0;
uint32_t g_start = 0;
int g_arrivalTick = -1;
uint32_t g_lastElapsed = 0;
uint32_t VirtualTicks() {
    uint32_t now = g_now++;
    g_lastElapsed = now - g_start;
    if (g_arrivalTick >= 0 && now - g_start == static_cast<uint32_t>(g_arrivalTick))
        pc::InjectRx(1, 'L', 0);
    return now;
}

TEST_F(Port, TimedByteWaitsFortyTicks) {
    ASSERT_EQ(OpenCommFiscal(1), 0);
    os::SetTickSource(VirtualTicks);
    struct Case {
        int arrival;
        int result;
        uint32_t lastElapsed;
    } cases[] = {{-1, -1, 40}, {39, 'L', 39}, {40, -1, 40}, {1, 'L', 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrival);
        g_start = g_now = 1000;
        g_arrivalTick = c.arrival;
        EXPECT_EQ(GetByteTimed(0), c.result);
        EXPECT_EQ(g_lastElapsed, c.lastElapsed);
        g_arrivalTick = -1;
        if (c.arrival == 40) {  // too late for that wait, not lost
            int byte = 0;
            EXPECT_EQ(GetByte(0, &byte), 'L');
        }
    }
    // A handle that is not open fails at every poll and still waits the full 40 ticks.
    g_start = g_now = 5000;
    g_messages.clear();
    EXPECT_EQ(GetByteTimed(3), -1);
    EXPECT_EQ(g_lastElapsed, 40u);
    EXPECT_EQ(CountMessages(3, "Handler (3) invalido"), 39);
}

TEST_F(Port, TimerCountsTicksInSixteenBits) {
    os::SetTickSource(VirtualTicks);
    g_arrivalTick = -1;
    g_now = 0xFFFFFFF0u;
    StartTimer();         // reads 0xFFFFFFF0
    g_now = 0x0000000Fu;  // 31 ticks later, across the wrap of the 32-bit count
    EXPECT_EQ(GetTimer(), 31);
    g_now = 0xFFFFFFF0u + 70000u;
    EXPECT_EQ(GetTimer(), 70000 - 65536);
}

}  // namespace
