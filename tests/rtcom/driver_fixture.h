// Puts the driver and the fake hardware back to the state of a freshly started program:
// COM1 at 0x3F8, COM2 at 0x2F8, COM3 at 0x3E8 (16550A each), COM4 absent, every IRQ masked
// but the cascade, the routine OldIsr on the serial lines' vectors.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "fake_hw.h"

inline void ResetDriver() {
    for (COMPORT& p : PortTable) {
        DestroyBuffer(&p.RXBuffer);
        DestroyBuffer(&p.TXBuffer);
    }
    std::memset(PortTable, 0, sizeof PortTable);
    const unsigned char irqs[4] = {4, 3, 4, 3};
    std::memcpy(PortIRQ, irqs, sizeof irqs);
    DriverInitialized = 0;
    BoardType = 0;
    BoardStatusPort = 0;
    BoardIRQ = 0;
    BoardOldVector = nullptr;
    BoardDescribed = 0;
    FirstBoardPort = 4;
    BoardPortMap.fill(NO_BOARD_PORT);
    for (int i = 0; i < 4; ++i) {
        SavedVector[i] = nullptr;
        SavedVectorFilled[i] = 0;
        BuffersAllocated[i] = 0;
    }
}

class DriverTest : public ::testing::Test {
protected:
    static constexpr uint16_t kCom1 = 0x3F8, kCom2 = 0x2F8, kCom3 = 0x3E8;

    void SetUp() override {
        ResetDriver();
        fake::Reset();
        fake::Hw& h = fake::hw();
        h.bios[0] = kCom1;
        h.bios[1] = kCom2;
        h.bios[2] = kCom3;
        h.bios[3] = 0;
        fake::AddUart(kCom1);
        fake::AddUart(kCom2);
        fake::AddUart(kCom3);
        for (int v = 0x08; v <= 0x0F; ++v) h.vectors[v] = fake::OldIsr;
        for (int v = 0x70; v <= 0x77; ++v) h.vectors[v] = fake::OldIsr;
    }
    void TearDown() override { ResetDriver(); }

    // The port as the fiscal library opens it: 9600 8N1, interrupt-driven with 1000-byte queues.
    void Open(int port) {
        ASSERT_EQ(InitPort(port, 9600, 2, 1, 8), 0);
        ASSERT_EQ(EnableCOMInterrupt(port, 1000), 0);
    }
};
