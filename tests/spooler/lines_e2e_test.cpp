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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/line_relay.h"
#include "support/spooler_log.h"
#include "support/text.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

// The sale of the tests: a ticket of nine items ("Articulo 1" to "Articulo 9"), its payment and
// its close: twelve command lines.
std::string Sale() {
    std::string sale = Fields({"@", "B", "T"}) + "\r\n";
    for (int i = 1; i <= 9; ++i)
        sale += Fields({"B", "Articulo " + std::to_string(i), "1.0", "1.00", "21.00", "M", "0.0",
                        "1", "T"}) +
                "\r\n";
    return sale + Fields({"D", "Efectivo", "20.00", "T", "1"}) + "\r\nE\r\n";
}

// Whether a record's fiscal status has one of the bits that stop the spooler.
bool Unrecoverable(const std::string& record) {
    std::string fiscal = record.substr(17, 16);
    for (int bit : {0, 1, 3, 4, 5, 6, 7})
        if (fiscal[15 - bit] == '1') return true;
    return false;
}

// The lines of an answer file.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        lines.push_back(text.substr(pos, end - pos));
    return lines;
}

// The command frames the emulator takes, watched through its trace: when each arrived, and an
// action to take (on the emulator's thread, before it answers) when a frame holding a given text
// arrives for the first time.
class Watch {
public:
    void Trace(const std::string& line) {
        if (line.rfind("host -> <STX>", 0) != 0) return;
        std::function<void()> act;
        {
            std::lock_guard<std::mutex> lock(m_);
            frames_.push_back(NowMs());
            texts_.push_back(line);
            if (!trigger_.empty() && line.find(trigger_) != std::string::npos) {
                act.swap(action_);
                trigger_.clear();
                fired_ = NowMs();
            }
        }
        if (act) act();
        cv_.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_);
        frames_.clear();
        texts_.clear();
        trigger_.clear();
        action_ = nullptr;
        fired_ = -1;
    }
    void When(const std::string& text, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(m_);
        trigger_ = text;
        action_ = std::move(action);
        fired_ = -1;
    }
    // When the action was taken: waits for it at most timeoutMs; -1 when it was not.
    double Fired(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return fired_ >= 0; });
        return fired_;
    }
    // The arrival of the first frame holding text: waits for it at most timeoutMs; -1 when none
    // came. The frame that follows the one in flight when a line failed tells when the line
    // served again.
    double FrameWith(const std::string& text, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_);
        double found = -1;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (std::size_t i = 0; i < texts_.size() && found < 0; ++i)
                if (texts_[i].find(text) != std::string::npos) found = frames_[i];
            return found >= 0;
        });
        return found;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<double> frames_;
    std::vector<std::string> texts_;
    std::string trigger_;
    std::function<void()> action_;
    double fired_ = -1;
};

// Two network namespaces joined by a veth pair, each end with an address: the spooler runs in the
// client's, the emulator listens in the server's. Removing the server's address drops every packet
// to and from it without a word, as a device server that lost power or a pulled cable do;
// restoring it lets them through again. Made and removed by the test (root, iproute2); names
// with the process number, so that tests running at the same time do not meet.
class NamespacePair {
public:
    static constexpr const char* kServerAddress = "10.213.0.2";

    ~NamespacePair() {
        if (!client.empty()) Ip({"netns", "del", client});
        if (!server.empty()) Ip({"netns", "del", server});  // the veth pair goes with it
    }
    // false, with the reason, where the test may not make them.
    bool Create(std::string* why) {
        for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (access(path, X_OK) == 0) ip_ = path;
        if (ip_.empty()) {
            *why = "ip (iproute2) is not installed";
            return false;
        }
        std::string id = std::to_string(getpid());
        if (!Ip({"netns", "add", "h4lines-c" + id})) {
            *why = "network namespaces cannot be made here (not root, or not permitted)";
            return false;
        }
        client = "h4lines-c" + id;
        if (!Ip({"netns", "add", "h4lines-s" + id})) {
            *why = "a second network namespace cannot be made";
            return false;
        }
        server = "h4lines-s" + id;
        clientIf_ = "h4c" + id;
        serverIf_ = "h4s" + id;
        bool ok = Ip({"link", "add", clientIf_, "netns", client, "type", "veth", "peer", "name",
                      serverIf_, "netns", server}) &&
                  Ip({"-n", client, "addr", "add", "10.213.0.1/24", "dev", clientIf_}) &&
                  Ip({"-n", client, "link", "set", clientIf_, "up"}) && RestoreServerAddress() &&
                  Ip({"-n", server, "link", "set", serverIf_, "up"});
        if (!ok) *why = "the veth pair between the namespaces cannot be made";
        return ok;
    }
    bool RemoveServerAddress() {
        return Ip({"-n", server, "addr", "del", std::string(kServerAddress) + "/24", "dev",
                   serverIf_});
    }
    bool RestoreServerAddress() {
        return Ip({"-n", server, "addr", "add", std::string(kServerAddress) + "/24", "dev",
                   serverIf_});
    }
    // Runs fn with the calling thread in the server's namespace: the sockets it makes live there.
    bool InServer(const std::function<void()>& fn) {
        int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int there = open(("/run/netns/" + server).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = own >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0;
        if (ok) {
            fn();
            ok = setns(own, CLONE_NEWNET) == 0;
        }
        if (own >= 0) close(own);
        if (there >= 0) close(there);
        return ok;
    }
    // The command line that runs a program in the client's namespace.
    std::vector<std::string> InClient(const std::string& program) const {
        return {"netns", "exec", client, program};
    }
    const std::string& ip() const { return ip_; }

    std::string client, server;

private:
    // Runs ip with args, its output thrown away; true when it ends with status 0.
    bool Ip(const std::vector<std::string>& args) const {
        std::vector<char*> argv{const_cast<char*>(ip_.c_str())};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int rc = posix_spawn(&pid, ip_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    std::string ip_, clientIf_, serverIf_;
};

class SpoolerLines : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    void TearDown() override {
        watch_.Clear();  // its action may name what the test body held
        child_.Signal(SIGKILL);
        child_.Wait(5000);
        if (HasFailure()) {  // the log tells what the run did
            printf("  output: %s\n", child_.output.c_str());
            for (auto& m : Log()) printf("  log: %s\n", m.c_str());
        }
        relay_.reset();
        runner_.Stop();
        scratch_.Remove();
    }

    // The emulator behind a TCP port of its own (on loopback unless host is given).
    void Listen(sim::Options options, sim::Wire wire, const std::string& host = "127.0.0.1") {
        sim::ListenAddress address;
        std::string error;
        ASSERT_TRUE(sim::ParseListenAddress(host + ":0", wire, &address, &error)) << error;
        ASSERT_TRUE(runner_.Listen(options, address, &error)) << error;
    }

    // The emulator's TCP port, from where it listens.
    int EmulatorPort() const {
        const std::string& where = runner_.Where();
        return std::stoi(where.substr(where.rfind(':') + 1));
    }
    // The emulator behind the relay, printing on paper in dir; its trace goes to watch_.
    void ListenBehindRelay(sim::Wire wire, const std::string& dir) {
        relay_.reset();
        runner_.Stop();
        watch_.Clear();
        sim::Options o;
        o.zeroDelay = true;
        o.paperPath = dir + "/papel";
        o.trace = [this](const std::string& line) { watch_.Trace(line); };
        Listen(o, wire);
        relay_ = std::make_unique<LineRelay>(EmulatorPort());
    }
    // The sale went through whole and printed each item once.
    void ExpectSaleOnce(const std::string& dir) {
        auto records = Lines(ReadFile(dir + "/venta.ans"));
        EXPECT_EQ(records.size(), 12u);
        for (auto& r : records) EXPECT_FALSE(Unrecoverable(r)) << r;
        std::string paper = ReadFile(dir + "/papel");
        for (int i = 1; i <= 9; ++i)
            EXPECT_EQ(Occurrences(paper, "Articulo " + std::to_string(i)), 1u) << i << paper;
    }
    size_t Logged(const std::string& dir, const std::string& part) const {
        size_t n = 0;
        for (auto& m : LogMessages(dir + "/spooler.log")) n += m.find(part) != std::string::npos;
        return n;
    }

    bool Start(std::vector<std::string> args, const std::string& cwd = "") {
        return child_.Start(SPOOLER_PROGRAM, args, cwd.empty() ? dir_ : cwd);
    }
    int Run(std::vector<std::string> args, int timeoutMs = 60000) {
        if (!Start(std::move(args))) return -2;
        child_.CloseInput();
        return child_.Wait(timeoutMs);
    }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    std::vector<std::string> Log() const { return LogMessages(Path("spooler.log")); }

    ScratchDir scratch_{"spooler-lines"};
    const std::string dir_ = scratch_.path();
    Watch watch_;  // outlives the emulator, whose thread calls it
    sim::Runner runner_;
    std::unique_ptr<LineRelay> relay_;
    Child child_;
};

// ---- Lines that go away ----

// File mode, the device gone after the fifth item with the sixth in flight and back three
// seconds later under the same path: the loss logged once, the device opened again, the sixth
// item sent again as the same frame (answered without printing it twice), the rest of the sale
// sent. Stopped while the device is gone, a run started again takes the sale up where it was.
TEST_F(SpoolerLines, FileModeTakesBackADeviceThatWentAwayMidSale) {
    struct Case {
        const char* what;
        bool network;  // rfc2217:// through a device server that restarts; else a tty by a link
        bool stopped;  // SIGTERM while the device is gone, then the same run again
    } cases[] = {
        {"tty", false, false},
        {"rfc2217", true, false},
        {"tty, stopped meanwhile", false, true},
        {"rfc2217, stopped meanwhile", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = Path(std::to_string(++n));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        WriteFile(dir + "/venta", Sale());
        ListenBehindRelay(c.network ? sim::Wire::Rfc2217 : sim::Wire::Bytes, dir);
        const std::string link = dir + "/linea";
        std::string device;
        if (c.network) {
            ASSERT_TRUE(relay_->Listen());
            device = relay_->Url("rfc2217");
        } else {
            std::string tty = relay_->OpenPty();
            ASSERT_FALSE(tty.empty());
            PointLink(link, tty);
            device = link;
        }
        // The device node goes with the device (its pty's number may soon serve another program).
        watch_.When("Articulo 6", [&] {
            relay_->Drop();
            if (!c.network) unlink(link.c_str());
        });
        const std::vector<std::string> args = {"-p", device, "-f", "venta"};
        ASSERT_TRUE(Start(args, dir));
        ASSERT_TRUE(child_.WaitOutput("se perdió el dispositivo " + device, 30000))
            << child_.output;
        if (c.stopped) {
            child_.Signal(SIGTERM);
            EXPECT_EQ(child_.Wait(10000), 15);
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(3));  // the device is away that long
        }
        if (c.network) {
            ASSERT_TRUE(relay_->Listen(relay_->port()));
        } else {
            PointLink(link, relay_->OpenPty());
        }
        if (c.stopped) {
            ASSERT_TRUE(Start(args, dir));
        }
        EXPECT_EQ(child_.Wait(60000), 0) << child_.output;
        ExpectSaleOnce(dir);
        EXPECT_EQ(Logged(dir, "Comunicación interrumpida: se perdió el dispositivo " + device), 1u);
        EXPECT_EQ(Logged(dir, "Dispositivo " + device + " disponible nuevamente"),
                  c.stopped ? 0u : 1u);
        EXPECT_EQ(Logged(dir, "Error de comunicaciones con la impresora"), 0u);
        if (c.stopped) {
            EXPECT_EQ(Logged(dir, "Se retoma el envio de venta despues de 6"), 1u);
        }
        if (HasFailure()) return;
    }
}

// One command (-c) keeps its rule: the device gone, the exchange fails and the run ends with
// status 2, the loss named; nothing waits for the device.
TEST_F(SpoolerLines, SingleCommandEndsWithStatus2WhenTheDeviceGoes) {
    ListenBehindRelay(sim::Wire::Bytes, dir_);
    const std::string link = Path("linea");
    PointLink(link, relay_->OpenPty());
    watch_.When("<STX>", [&] {
        relay_->Drop();
        unlink(link.c_str());
    });
    EXPECT_EQ(Run({"-p", link, "-c", "*"}, 30000), 2) << child_.output;
    EXPECT_NE(child_.output.find("Error de comunicaciones con la impresora\n"), std::string::npos)
        << child_.output;
    EXPECT_NE(child_.output.find("se perdió el dispositivo " + link), std::string::npos)
        << child_.output;
    EXPECT_EQ(Logged(dir_, "disponible nuevamente"), 0u);
}

// A connection that goes silent both ways (a device server that lost power, a NAT that forgot the
// connection) while the relay goes on accepting new ones: given up once the sixth item's exchange
// has used its retries without a byte heard, and opened again; the sixth item goes out again as
// the same frame, and the sale ends whole, nothing printed twice. The silence lasts 9 s.
TEST_F(SpoolerLines, SilentConnectionIsGivenUpAndOpenedAgain) {
    for (sim::Wire wire : {sim::Wire::Bytes, sim::Wire::Rfc2217}) {
        const char* scheme = wire == sim::Wire::Bytes ? "socket" : "rfc2217";
        SCOPED_TRACE(scheme);
        const std::string dir = Path(scheme);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        WriteFile(dir + "/venta", Sale());
        ListenBehindRelay(wire, dir);
        ASSERT_TRUE(relay_->Listen());
        const std::string device = relay_->Url(scheme);
        watch_.When("Articulo 6", [&] { relay_->SetSilent(true); });
        ASSERT_TRUE(Start({"-p", device, "-f", "venta"}, dir));
        double silent = watch_.Fired(30000);
        ASSERT_GE(silent, 0) << child_.output;
        ASSERT_TRUE(relay_->WaitAccepted(2, 40000)) << "no new connection";
        double givenUp = relay_->Accepted()[1] - silent;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<long>(std::max(0.0, silent + 9000 - NowMs()))));
        relay_->SetSilent(false);
        double back = watch_.FrameWith("Articulo 7", 40000);
        ASSERT_GE(back, 0) << "no next item after the silence";
        printf("  %s: silent 9 s from the sixth item's frame; new connection after %.1f s; "
               "the seventh item at the controller after %.1f s\n",
               scheme, givenUp / 1000, (back - silent) / 1000);
        EXPECT_EQ(child_.Wait(60000), 0) << child_.output;
        ExpectSaleOnce(dir);
        EXPECT_EQ(Logged(dir, "Comunicación interrumpida: se perdió el dispositivo " + device +
                                  ": no llegó nada por la conexión en "),
                  1u);
        EXPECT_EQ(Logged(dir, "Dispositivo " + device + " disponible nuevamente"), 1u);
        if (HasFailure()) return;
    }
}

// The same on a real network (two namespaces and a veth pair), the server's address removed:
// packets dropped without a word, TCP's own retransmissions and time-outs at work. Busy, the
// connection is given up after the exchange's retries and opened again as soon as the server can
// be reached; idle, the keep-alive gives it up, and a sale dropped once it is back prints once.
TEST_F(SpoolerLines, NetworkOutageBetweenNamespaces) {
    NamespacePair ns;
    std::string why;
    if (!ns.Create(&why)) GTEST_SKIP() << why;
    sim::Options o;
    o.zeroDelay = true;
    o.paperPath = Path("papel");
    o.trace = [this](const std::string& line) { watch_.Trace(line); };
    ASSERT_TRUE(ns.InServer([&] { Listen(o, sim::Wire::Bytes, NamespacePair::kServerAddress); }));
    const std::string url = runner_.Where();
    auto spooler = [&](std::vector<std::string> args, const std::string& dir) {
        auto command = ns.InClient(SPOOLER_PROGRAM);
        command.insert(command.end(), args.begin(), args.end());
        return child_.Start(ns.ip(), command, dir);
    };

    // Busy: the address goes as the sixth item's frame arrives, and comes back 9 s later.
    const std::string busy = Path("busy");
    ASSERT_EQ(mkdir(busy.c_str(), 0755), 0);
    WriteFile(busy + "/venta", Sale());
    watch_.When("Articulo 6", [&] { ns.RemoveServerAddress(); });
    ASSERT_TRUE(spooler({"-p", url, "-f", "venta"}, busy));
    double gone = watch_.Fired(30000);
    ASSERT_GE(gone, 0) << child_.output;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long>(std::max(0.0, gone + 9000 - NowMs()))));
    ASSERT_TRUE(ns.RestoreServerAddress());
    double back = watch_.FrameWith("Articulo 7", 40000);
    ASSERT_GE(back, 0) << "no next item after the outage";
    EXPECT_EQ(child_.Wait(60000), 0) << child_.output;
    printf("  busy: address removed 9 s from the sixth item's frame; the seventh item at the "
           "controller after %.1f s\n",
           (back - gone) / 1000);
    auto records = Lines(ReadFile(busy + "/venta.ans"));
    EXPECT_EQ(records.size(), 12u);
    for (auto& r : records) EXPECT_FALSE(Unrecoverable(r)) << r;

    // Idle, the port open: the loss is noticed by the keep-alive; back, a sale prints once.
    const std::string idle = Path("idle");
    ASSERT_EQ(mkdir(idle.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((idle + "/in").c_str(), 0755), 0);
    ASSERT_TRUE(spooler({"-p", url, "-s", "in"}, idle));
    WriteFile(idle + "/in/.uno", "*\r\n");
    ASSERT_EQ(rename((idle + "/in/.uno").c_str(), (idle + "/in/uno").c_str()), 0);
    ASSERT_TRUE(WaitForFile(idle + "/in/uno.ans", 20000)) << child_.output;
    double removed = NowMs();
    ASSERT_TRUE(ns.RemoveServerAddress());
    ASSERT_TRUE(child_.WaitOutput("se perdió el dispositivo " + url, 40000)) << child_.output;
    double noticed = NowMs();
    ASSERT_TRUE(ns.RestoreServerAddress());
    ASSERT_TRUE(child_.WaitOutput("Dispositivo " + url + " disponible nuevamente", 40000))
        << child_.output;
    double reopened = NowMs();
    WriteFile(idle + "/in/.venta", Sale());
    ASSERT_EQ(rename((idle + "/in/.venta").c_str(), (idle + "/in/venta").c_str()), 0);
    ASSERT_TRUE(WaitForFile(idle + "/in/venta.ans", 60000)) << child_.output;
    double answered = NowMs();
    printf("  idle: loss noticed %.1f s after the address was removed; open again %.1f s after "
           "it was restored; the sale answered %.1f s later\n",
           (noticed - removed) / 1000, (reopened - noticed) / 1000, (answered - reopened) / 1000);
    records = Lines(ReadFile(idle + "/in/venta.ans"));
    EXPECT_EQ(records.size(), 12u);
    for (auto& r : records) EXPECT_FALSE(Unrecoverable(r)) << r;
    // Each item printed once in the two sales.
    std::string paper = ReadFile(Path("papel"));
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(Occurrences(paper, "Articulo " + std::to_string(i)), 2u) << i << paper;
}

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
