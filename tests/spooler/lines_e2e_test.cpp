// The spooler program end to end on lines that go away, come back or go silent, and on device
// servers: the controller emulator behind its TCP server (raw or RFC 2217), reached directly or
// through a relay of the test that can drop the line or make it silent, or through a
// pseudo-terminal that the relay serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "helpers.h"
#include "sim/sim.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

class SpoolerLines : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/spooler-lines-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        child_.Signal(SIGKILL);
        child_.Wait(5000);
        if (HasFailure()) {  // the log tells what the run did
            printf("  output: %s\n", child_.output.c_str());
            for (auto& m : Log()) printf("  log: %s\n", m.c_str());
        }
        runner_.Stop();
        std::filesystem::remove_all(dir_);
    }

    // The emulator behind a TCP port of its own on loopback.
    void Listen(sim::Options options, sim::Wire wire) {
        sim::ListenAddress address;
        std::string error;
        ASSERT_TRUE(sim::ParseListenAddress("127.0.0.1:0", wire, &address, &error)) << error;
        ASSERT_TRUE(runner_.Listen(options, address, &error)) << error;
    }

    bool Start(std::vector<std::string> args) { return child_.Start(SPOOLER_PROGRAM, args, dir_); }
    int Run(std::vector<std::string> args, int timeoutMs = 60000) {
        if (!Start(std::move(args))) return -2;
        child_.CloseInput();
        return child_.Wait(timeoutMs);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> Log() const { return LogMessages(Path("spooler.log")); }

    std::string dir_;
    sim::Runner runner_;
    Child child_;
};

// ---- Speeds on network lines ----

// Over RFC 2217 the search moves the device server's speed: the bytes sent at the speeds below the
// controller's draw line errors from the server, which must not cost the controller's ACK at its
// own speed.
TEST_F(SpoolerLines, SpeedSearchOverRfc2217FindsTheControllerAtItsSpeed) {
    for (long speed : {9600L, 19200L, 38400L}) {
        SCOPED_TRACE(speed);
        runner_.Stop();
        sim::Options o;
        o.zeroDelay = true;
        o.speed = speed;
        Listen(o, sim::Wire::Rfc2217);
        EXPECT_EQ(Run({"-p", runner_.Where(), "-t", "-c", "*"}), 0) << child_.output;
        EXPECT_NE(child_.output.find("Controlador detectado a " + std::to_string(speed) +
                                     " baudios\n"),
                  std::string::npos)
            << child_.output;
        EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 4) << "the probe, two \"*\" and the command";
    }
}

// A raw line carries no speed: the search is refused before anything is opened, naming why and
// what to use; a speed given with -v is only warned about, and the run goes on at the server's.
TEST_F(SpoolerLines, SpeedOptionsOnARawNetworkLine) {
    sim::Options o;
    o.zeroDelay = true;
    o.speed = 19200;
    Listen(o, sim::Wire::Bytes);
    const std::string url = runner_.Where();
    const std::string rfc2217 = "rfc2217://" + url.substr(url.find("://") + 3);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
        int executed;  // commands the controller executed
    } cases[] = {
        {{"-t", "-c", "*"}, 1, "-t (buscar la velocidad) no sirve en " + url, 0},
        {{"-v", "9600", "-c", "*"}, 0, "Aviso: -v 9600 no sirve en " + url, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::filesystem::remove(Path("spooler.log"));
        std::vector<std::string> args = {"-p", url};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int before = runner_.emulator()->CommandsExecuted();
        EXPECT_EQ(Run(args), c.status) << child_.output;
        EXPECT_NE(child_.output.find(c.shown), std::string::npos) << child_.output;
        EXPECT_NE(child_.output.find("Use " + rfc2217), std::string::npos) << child_.output;
        bool logged = false;
        for (auto& m : Log()) logged = logged || m.find(c.shown) != std::string::npos;
        EXPECT_TRUE(logged);
        EXPECT_EQ(runner_.emulator()->CommandsExecuted() - before, c.executed);
        EXPECT_EQ(child_.output.find("detectado"), std::string::npos) << child_.output;
    }
}

}  // namespace
