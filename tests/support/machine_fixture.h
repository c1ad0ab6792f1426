// The emulated machine for a test: COM1 and COM2 bound to pseudo-terminals, everything reset
// around every test. Register offsets are uart::kRBR and its neighbours.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>

#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "pc/uart_regs.h"
#include "support/pty.h"

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;

class Machine : public ::testing::Test {
protected:
    std::unique_ptr<Pty> pty1, pty2;

    void SetUp() override {
        pc::ResetForTests();
        pty1 = std::make_unique<Pty>();
        pty2 = std::make_unique<Pty>();
        ASSERT_TRUE(pty1->ok() && pty2->ok());
        pc::BindComFd(1, pty1->slave);
        pc::BindComFd(2, pty2->slave);
    }
    void TearDown() override { pc::ResetForTests(); }

    // The firmware table is read the way the driver reads it; this opens the lines.
    void Open(int com = 1) { ASSERT_NE(ReadBiosComBase(com - 1), 0); }

    // Plays bytes from the device and waits until the tty has them, then lets the machine take them in.
    static void Arrive(const Pty& pty, const std::string& bytes, std::size_t expected = 0) {
        pty.Send(bytes);
        if (expected == 0) expected = bytes.size();
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            ioctl(pty.slave, FIONREAD, &queued);
            if (queued >= static_cast<int>(expected)) break;
            pollfd p{pty.slave, POLLIN, 0};
            poll(&p, 1, 10);
        }
        pc::PollLines();
    }

    static uint8_t In(uint16_t base, int reg) { return InByte(static_cast<uint16_t>(base + reg)); }
    static void Out(uint16_t base, int reg, uint8_t v) {
        OutByte(static_cast<uint16_t>(base + reg), v);
    }
};
