// What the programs ask the port layer about the line behind a handle, over real lines: a device
// that goes away and comes back under the same path (pseudo-terminals behind a symbolic link),
// what a binding says of its speed, and the silence of a connection in virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "one_line.h"
#include "pc/hw_testing.h"
#include "support/pty_peer.h"
#include "support/tcp_server.h"
#include "util/os.h"

namespace {

using PortLine = OneLine;

speed_t SpeedOf(const PtyPeer& peer) {
    termios t{};
    tcgetattr(peer.Master(), &t);
    return cfgetospeed(&t);
}

// The device goes away: the port says so and why, a reopening fails naming it while it is
// missing, and once it is back the port opens on it at the speed it had, with the sequence number
// kept for a command in flight, or started afresh.
TEST_F(PortLine, GoneAndOpenedAgainOnTheSameDevice) {
    struct Case {
        bool keepSequence;
        int sequence;  // of the first command after reopening
    } cases[] = {{true, 0x24}, {false, 0x20}};
    char dir[] = "/tmp/port-line-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/linea";
    // The device plugged in under the fixed path.
    auto plug = [&](PtyPeer& device) {
        return device.Open() && symlink(device.SlavePath().c_str(), link.c_str()) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepSequence ? "sequence kept" : "sequence afresh");
        auto first = std::make_unique<PtyPeer>();
        ASSERT_TRUE(plug(*first));
        pc::BindComDevice(1, link);
        std::string why;
        ASSERT_EQ(OpenBoundPort(1, &why), 0) << why;
        ASSERT_EQ(SetBaudRate(0, 19200), 0);
        SetPacketNumber(0, 0x24);
        EXPECT_EQ(PacketNumber(0), 0x24);
        EXPECT_EQ(PortDevice(0), link);
        EXPECT_FALSE(PortCheckGone(0, &why));
        EXPECT_FALSE(PortGone(0, &why));

        first.reset();  // its other side closes: the line hangs up
        unlink(link.c_str());
        EXPECT_TRUE(PortCheckGone(0, &why));
        EXPECT_EQ(why, "la línea se cortó (desconectado o apagado del otro lado)");
        why.clear();
        EXPECT_TRUE(PortGone(0, &why));
        EXPECT_EQ(why, "la línea se cortó (desconectado o apagado del otro lado)");
        EXPECT_LT(ReopenPort(0, 19200, c.keepSequence, &why), 0);
        EXPECT_NE(why.find("No se puede abrir " + link), std::string::npos) << why;
        EXPECT_EQ(ValidHandle(0), 0);

        PtyPeer second;  // back under the same path
        ASSERT_TRUE(plug(second));
        ASSERT_EQ(ReopenPort(0, 19200, c.keepSequence, &why), 0) << why;
        EXPECT_FALSE(PortGone(0, &why));
        EXPECT_EQ(SpeedOf(second), B19200);
        EXPECT_EQ(PacketNumber(0), c.sequence);
        EXPECT_EQ(MandaPaqueteFiscal(0, "*", nullptr, nullptr, nullptr), 0);
        int sent = 0, received = 0;
        ObtenerNumeroDePaquetes(&sent, &received);
        EXPECT_EQ(sent, c.sequence);  // the number the command went out with
        EXPECT_EQ(second.Texts(), std::vector<std::string>{"*"});
        CloseCommFiscal(0);
        unlink(link.c_str());
    }
    rmdir(dir);
}

// What a binding tells without opening anything.
TEST_F(PortLine, KindOfLineByItsBinding) {
    struct Case {
        const char* device;
        bool networked, canSetSpeed;
    } cases[] = {
        {"/dev/ttyS0", false, true},
        {"socket://127.0.0.1:2000", true, false},
        {"rfc2217://127.0.0.1:2001", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        pc::BindComDevice(1, c.device);
        EXPECT_EQ(PortDevice(0), c.device);
        EXPECT_EQ(PortIsNetworked(0), c.networked);
        EXPECT_EQ(PortCanSetSpeed(0), c.canSetSpeed);
    }
    EXPECT_EQ(PortDevice(4), "");
    EXPECT_FALSE(PortIsNetworked(-1));
    EXPECT_FALSE(PortGone(4, nullptr));
}

uint32_t g_ticks = 0;

// A connection from which nothing came is silent from the later of its last traffic and the
// start of the exchange; a line that is not on the network never is.
TEST_F(PortLine, SilenceOfANetworkLine) {
    os::SetTickSource([] { return g_ticks; });
    g_ticks = 1000;
    TcpServer server;
    ASSERT_TRUE(server.Start([](int fd) { TcpServer::Receive(fd, 1, 30000); }));
    pc::BindComDevice(1, server.Url("socket"));
    std::string why;
    ASSERT_EQ(OpenBoundPort(1, &why), 0) << why;  // heard at 1000, when it opened
    struct Case {
        uint32_t now, since;
        bool silent;
        uint32_t ticks;
    } cases[] = {
        {1000 + PORT_SILENT_TICKS - 1, 1000, false, PORT_SILENT_TICKS - 1},
        {1000 + PORT_SILENT_TICKS, 1000, true, PORT_SILENT_TICKS},
        {1000 + PORT_SILENT_TICKS + 50, 1100, false, PORT_SILENT_TICKS - 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        g_ticks = c.now;
        uint32_t ticks = 0;
        EXPECT_EQ(PortSilent(0, c.since, &ticks), c.silent);
        EXPECT_EQ(ticks, c.ticks);
    }
    SendByte(0, '*');  // the server's script ends once it has it
    server.Join();
    CloseCommFiscal(0);
    PtyPeer local;
    ASSERT_TRUE(local.Open());
    pc::BindComDevice(1, local.SlavePath());
    ASSERT_EQ(OpenBoundPort(1, &why), 0) << why;
    g_ticks += 10 * PORT_SILENT_TICKS;
    EXPECT_FALSE(PortSilent(0, 0, nullptr));
}

}  // namespace
