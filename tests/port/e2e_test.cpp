// End to end in real time: the exchange through the port layer, the driver and the emulated UART
// over a pseudo-terminal, with a scripted controller on the master side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "support/frame.h"
#include "support/pty.h"
#include "support/capture.h"
#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "rtcom/rtcom.h"
#include "util/os.h"

namespace {

// The bound of a wait for what the library sends at once. Generous: only a failing test waits it
// out, and a loaded machine (five builds, ThreadSanitizer) can be slow for seconds.
constexpr int kEventMs = 30000;

// Reads one frame (STX .. ETX and four digits) from the master, or what came within timeoutMs.
std::string ReadFrame(const Pty& pty, int timeoutMs) {
    std::string got;
    for (;;) {
        std::size_t etx = got.find('\x03');
        if (etx != std::string::npos && got.size() >= etx + 5) return got;
        std::string more = pty.Receive(1, timeoutMs);
        if (more.empty()) return got;
        got += more;
    }
}

speed_t MasterSpeed(const Pty& pty) {
    termios t = pty.MasterSettings();
    return cfgetospeed(&t);
}

class EndToEnd : public ::testing::Test {
protected:
    std::unique_ptr<Pty> pty;

    void SetUp() override {
        pc::ResetForTests();
        pty = std::make_unique<Pty>();
        ASSERT_TRUE(pty->ok());
        pc::BindComFd(1, pty->slave);
        for (int com = 2; com <= 4; ++com) pc::UnbindCom(com);
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8);
        RTComInit();
        ASSERT_EQ(OpenCommFiscal(1), 0);
        g_messages.clear();
    }
    void TearDown() override {
        CloseCommFiscal(0);
        pc::ResetForTests();
    }
};

TEST_F(EndToEnd, StatusRequestAndSpeedChange) {
    const std::string answer =
        "0080\x1c"
        "0600";
    std::atomic<int> failures{0};
    std::string seen[2];
    speed_t speeds[2] = {0, 0};
    char acks[2] = {0, 0};
    std::thread controller([&] {
        for (int i = 0; i < 2; ++i) {
            seen[i] = ReadFrame(*pty, kEventMs);
            speeds[i] = MasterSpeed(*pty);
            if (seen[i].size() < 2) {
                ++failures;
                return;
            }
            pty->Send("\x06");
            pty->Send(FiscalFrame(seen[i][1], std::string("*\x1c") + answer));
            std::string ack = pty->Receive(1, kEventMs);
            acks[i] = ack.empty() ? 0 : ack[0];
        }
    });
    uint16_t fiscal = 0, printer = 0;
    char text[FISCAL_BUFSIZE] = {};
    EXPECT_EQ(MandaPaqueteFiscal(0, "*", &fiscal, &printer, text), 0);
    EXPECT_EQ(printer, 0x0080);
    EXPECT_EQ(fiscal, 0x0600);
    EXPECT_EQ(std::string(text), answer);
    ASSERT_EQ(SetBaudRate(0, 19200), 0);
    EXPECT_EQ(MandaPaqueteFiscal(0, "*", &fiscal, &printer, text), 0);
    controller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(seen[0], FiscalFrame('\x20', "*"));
    EXPECT_EQ(seen[1], FiscalFrame('\x22', "*"));
    EXPECT_EQ(speeds[0], B9600);
    EXPECT_EQ(speeds[1], B19200);
    EXPECT_EQ(acks[0], '\x06');
    EXPECT_EQ(acks[1], '\x06');
    EXPECT_EQ(Puertos[0].NroPaquete, 0x24);
}

TEST_F(EndToEnd, SilentControllerIsGivenUpAfterThreeSends) {
    std::atomic<bool> done{false};
    std::string heard;
    std::thread controller([&] {
        while (!done) heard += pty->Receive(64, 100);
    });
    uint32_t start = os::TickCount();
    EXPECT_EQ(MandaPaqueteFiscal(0, "*", nullptr, nullptr, nullptr), FISCAL_EXCHANGE_FAILED);
    uint32_t ticks = os::TickCount() - start;
    done = true;
    controller.join();
    std::string frame = FiscalFrame('\x20', "*");
    EXPECT_EQ(heard, frame + frame + frame);
    EXPECT_GE(ticks, 3u * 39u);  // three full byte time-outs
    std::printf("silent controller: %u ticks (%.2f s)\n", ticks, ticks * 65536.0 / 1193182.0);
    EXPECT_EQ(CountMessages(1, "Demasiados reintentos esperando el ACK. Retorna ERROR."), 1);
    EXPECT_EQ(CountMessages(2, "ReEnvio comando ..."), 0);
    EXPECT_EQ(CountMessages(1, "Getting ACK: TIMEOUT"), 3);
}

// A child process opens the device by its path, changes its settings and ends; the device must
// have its own settings back, whether the child exits or is terminated.
TEST_F(EndToEnd, DeviceSettingsAreRestoredAtExitAndOnTermination) {
    struct Case {
        bool terminate;
        int status;
    } cases[] = {{false, 0}, {true, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminate ? "SIGTERM" : "exit");
        Pty device;
        ASSERT_TRUE(device.ok());
        termios own{};
        ASSERT_EQ(tcgetattr(device.slave, &own), 0);
        cfsetispeed(&own, B2400);
        cfsetospeed(&own, B2400);
        own.c_lflag |= ICANON | ECHO;
        ASSERT_EQ(tcsetattr(device.slave, TCSANOW, &own), 0);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            close(go[1]);
            CloseCommFiscal(0);
            pc::BindComDevice(1, device.name);
            if (ReadBiosComBase(0) == 0 || OpenCommFiscal(1) != 0) _exit(90);
            if (write(ready[1], "r", 1) != 1) _exit(91);
            char word = 0;
            if (!c.terminate && read(go[0], &word, 1) >= 0) std::exit(0);
            for (;;) GetByteTimed(0);  // a silent line: waiting when the signal comes
        }
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        EXPECT_EQ(MasterSpeed(device), B9600);  // the child's settings are on the device
        if (c.terminate)
            kill(child, SIGTERM);
        else
            EXPECT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        termios after = device.MasterSettings();
        EXPECT_EQ(cfgetospeed(&after), B2400);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_TRUE(after.c_lflag & ICANON);
    }
}

}  // namespace
