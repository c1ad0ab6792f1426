// A line that goes away in the middle of an answer, in real time: the exchange fails at once,
// with the device named, instead of waiting out its time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/capture.h"
#include "fiscal/fiscal.h"
#include "one_line.h"
#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "rtcom/rtcom.h"
#include "support/frame.h"
#include "support/pty.h"
#include "support/tcp_server.h"

namespace {

// The bound of a wait for what the library sends at once. Generous: only a failing test waits it
// out, and a loaded machine (five builds, ThreadSanitizer) can be slow for seconds.
constexpr int kEventMs = 30000;

constexpr const char* kHalfAnswer =
    "\x06\x02\x20*\x1c"
    "00";  // ACK, then the answer breaks off

// True once s holds a whole frame: ETX and the four checksum digits.
bool WholeFrame(const std::string& s) {
    std::size_t etx = s.find('\x03');
    return etx != std::string::npos && s.size() >= etx + 5;
}

class HangUp : public OneLine {
protected:
    // Opens COM1 on device, runs opened(), then one "*" exchange, and checks that it failed soon,
    // naming device.
    void ExpectPromptFailure(
        const std::string& device, const std::function<void()>& opened = [] {}) {
        pc::BindComDevice(1, device);
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8) << pc::ComOpenError(1);
        RTComInit();
        ASSERT_EQ(OpenCommFiscal(1), 0);
        opened();
        g_messages.clear();
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(MandaPaqueteFiscal(0, "*", nullptr, nullptr, nullptr), FISCAL_EXCHANGE_FAILED);
        auto elapsed = std::chrono::steady_clock::now() - t0;
        // Waiting out the time-outs would take at least 8.8 s (the answer's 40 ticks, then
        // three sends without an ACK): well apart from a loaded machine's slowest prompt end.
        EXPECT_LT(elapsed, std::chrono::seconds(5)) << "waited out the time-outs";
        EXPECT_GE(CountMessages(1, "Se cortó la línea " + device), 1);
        EXPECT_TRUE(pc::ComHungUp(1));
    }
};

TEST_F(HangUp, PseudoTerminalWhoseOtherSideCloses) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->ok());
    std::thread peer;
    ExpectPromptFailure(pty->name, [&] {
        close(pty->slave);  // from here only the program holds the line
        pty->slave = -1;
        peer = std::thread([&] {
            std::string frame;
            while (!WholeFrame(frame)) {
                std::string more = pty->Receive(1, kEventMs);
                if (more.empty()) break;
                frame += more;
            }
            pty->Send(kHalfAnswer);
            close(pty->master);
            pty->master = -1;
        });
    });
    if (peer.joinable()) peer.join();
}

TEST_F(HangUp, DeviceServerClosingMidFrame) {
    TcpServer server;
    ASSERT_TRUE(server.Start([](int fd) {
        TcpServer::Send(fd, "\xff\xfd\x2c");  // COM-PORT-OPTION accepted
        std::string in;
        while (!WholeFrame(in)) {
            std::string more = TcpServer::Receive(fd, 1, kEventMs);
            if (more.empty()) break;
            in += more;
        }
        TcpServer::Send(fd, kHalfAnswer);
    }));
    ExpectPromptFailure(server.Url("rfc2217"));
}

}  // namespace
