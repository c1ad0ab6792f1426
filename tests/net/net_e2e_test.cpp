// The protocol library over network lines, in real time: the controller emulator on a
// pseudo-terminal, a real ser2net in front of it, and COM1 bound to socket:// or rfc2217://.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "portsel/portsel.h"
#include "sim/sim.h"
#include "support/capture.h"
#include "support/ser2net.h"

namespace {

std::string T(std::string s) {
    for (char& c : s)
        if (c == '|') c = 0x1C;
    return s;
}

class Network : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ser2net::Installed())
            GTEST_SKIP() << "ser2net is not installed (" << Ser2net::kProgram
                         << "; Debian package ser2net)";
    }
    // The emulator at its own speed behind ser2net.
    void Start(long controllerSpeed) {
        sim::Options o;
        o.zeroDelay = true;
        o.speed = controllerSpeed;
        std::string error;
        ASSERT_TRUE(runner_.Start(o, &error)) << error;
        ASSERT_TRUE(ser2net_.Start(runner_.SlavePath(), &error)) << error;
    }
    // COM1 on url as the programs' -p puts it there.
    void Open(const std::string& url) {
        pc::ResetForTests();
        PortChoice choice;
        std::string error;
        ASSERT_EQ(ParsePortArgument(url.c_str(), &choice, &error), 0) << error;
        ASSERT_EQ(ApplyPortChoice(choice, &error), 0) << error;
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8) << pc::ComOpenError(1);
        handle_ = OpenCommFiscal(1);
        ASSERT_EQ(handle_, 0);
        SetNewProtocol(0);
        SetCommandRetries(3);
        g_messages.clear();
    }
    void Close() {
        if (handle_ >= 0) CloseCommFiscal(handle_);
        handle_ = -1;
        pc::ResetForTests();
    }
    void TearDown() override {
        Close();
        ser2net_.Stop();
        runner_.Stop();
    }
    // (run between the cases of a test as well: each case has an emulator and a ser2net of its own)
    int Send(const std::string& text) {
        uint16_t fiscal = 0, printer = 0;
        char b[FISCAL_BUFSIZE] = {};
        return MandaPaqueteFiscal(handle_, T(text).c_str(), &fiscal, &printer, b);
    }
    sim::Runner runner_;
    Ser2net ser2net_;
    int handle_ = -1;
};

TEST_F(Network, ASaleOverEachUrlForm) {
    const char* sale[] = {"*", "@|B|T", "B|Yerba|2|100.00|21.00|M|0|0|T", "D|Efectivo|250.00|T|0",
                          "E"};
    for (bool rfc2217 : {false, true}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "socket");
        Start(9600);
        Open(rfc2217 ? ser2net_.Rfc2217Url() : ser2net_.SocketUrl());
        for (const char* s : sale) {
            SCOPED_TRACE(s);
            ASSERT_EQ(Send(s), 0) << (g_messages.empty() ? "" : g_messages.back().text);
        }
        EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 5);
        TearDown();
    }
}

// Over RFC 2217 the speed reaches the device: a controller at 2400 baud is found by the speed
// search, then moved to 19200 baud with A0h and reached there.
TEST_F(Network, SpeedSearchAndSpeedChangeOverRfc2217) {
    Start(2400);
    Open(ser2net_.Rfc2217Url());
    long found = 0;
    ASSERT_EQ(SearchPrn(handle_, &found), 0);
    EXPECT_EQ(found, 2400);
    ASSERT_EQ(Send("\xa0|19200"), 0);
    // The emulator's thread switches once the answer has left; it may not have looked yet.
    for (int i = 0; i < 3000 && runner_.emulator()->Speed() != 19200; ++i)  // up to 30 s
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runner_.emulator()->Speed(), 19200);
    ASSERT_EQ(SetBaudRate(handle_, 19200), 0);
    EXPECT_EQ(Send("*"), 0);
}

// The URL forms as -p takes them; a malformed one is refused with the reason before any
// connection is tried.
TEST(PortArgument, NetworkLines) {
    struct Case {
        const char* arg;
        const char* error;  // in the message; nullptr: accepted, bound to COM1
    } cases[] = {
        {"socket://127.0.0.1:2000", nullptr},
        {"rfc2217://printer-7.local:4001", nullptr},
        {"rfc2217://[::1]:4001", nullptr},
        {"rfc2217://127.0.0.1", "falta el puerto"},
        {"socket://:2000", "falta el nombre"},
        {"socket://127.0.0.1:0", "de 1 a 65535"},
        {"telnet://127.0.0.1:23", "forma de línea desconocida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        PortChoice choice;
        std::string error;
        int rc = ParsePortArgument(c.arg, &choice, &error);
        if (c.error == nullptr) {
            EXPECT_EQ(rc, 0) << error;
            EXPECT_EQ(choice.device, c.arg);
            EXPECT_EQ(choice.com, 1);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

}  // namespace
