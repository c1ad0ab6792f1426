// Spooler mode under a dropper who means harm, end to end: the spooler runs as one user (as the
// service does), the files are dropped by another who shares its group, the controller is the
// emulator on a pseudo-terminal. What is renamed in after the scan, names that hold any byte, a
// file of junk, and the status file.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/spooler_log.h"
#include "support/text.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

using nlohmann::json;

// Users without accounts: the spooler's, the dropper's, and the group they share.
constexpr uid_t SpoolerUser = 64301;
constexpr uid_t DropperUser = 64302;
constexpr gid_t SharedGroup = 64300;

const std::string FS = "\x1c";

// Runs fn in a child process as user, with the shared group as its supplementary group; true
// when fn returned true there.
bool AsUser(uid_t user, const std::function<bool()>& fn) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        gid_t groups[1] = {SharedGroup};
        if (setgroups(1, groups) != 0 || setresgid(user, user, user) != 0 ||
            setresuid(user, user, user) != 0)
            _exit(125);
        umask(007);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the dropper does: writes under a hidden name, then renames it in.
bool WriteAndRename(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::string hidden = dir + "/.part";
    int fd = open(hidden.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok && rename(hidden.c_str(), (dir + "/" + name).c_str()) == 0;
}

class HostileDir : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "not root: the spooler and the dropper cannot run as two users here";
        ASSERT_TRUE(scratch_.ok());
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        // As the service has them: its working directory, the command and answer directories
        // shared with the group of the point-of-sale program (set-group-ID: what is made there
        // belongs to that group).
        for (const char* d : {"work", "in", "out"}) {
            ASSERT_EQ(mkdir(Path(d).c_str(), 0770), 0);
            ASSERT_EQ(chown(Path(d).c_str(), SpoolerUser, SharedGroup), 0);
            ASSERT_EQ(chmod(Path(d).c_str(), 02770), 0);
        }
        // A file only the spooler's user may read.
        WriteFile(Path("work/secreto"), "Y" + FS + "SECRETO 4242\r\n");
        ASSERT_EQ(chown(Path("work/secreto").c_str(), SpoolerUser, SpoolerUser), 0);
        ASSERT_EQ(chmod(Path("work/secreto").c_str(), 0600), 0);
    }
    void TearDown() override {
        child_.Signal(SIGKILL);
        child_.Wait(5000);
        if (HasFailure() && scratch_.ok())
            for (auto& m : LogMessages(Path("work/spooler.log"))) printf("  log: %s\n", m.c_str());
        runner_.Stop();
        scratch_.Remove();
    }

    std::string Path(const std::string& name) const { return scratch_.Path(name); }

    // The emulator, every line of its trace kept, and onTrace (if set) told of each.
    void StartEmulator(sim::Options o = {}) {
        o.zeroDelay = true;
        o.trace = [this](const std::string& line) {
            {
                std::lock_guard<std::mutex> lock(traceMu_);
                trace_.push_back(line);
            }
            std::lock_guard<std::mutex> lock(onTraceMu_);
            if (onTrace_) onTrace_(line);
        };
        std::string error;
        ASSERT_TRUE(runner_.Start(o, &error)) << error;
        ASSERT_EQ(chown(runner_.SlavePath().c_str(), SpoolerUser, SharedGroup), 0);
    }
    std::vector<std::string> Trace() {
        std::lock_guard<std::mutex> lock(traceMu_);
        return trace_;
    }
    size_t Frames(const std::string& text) {
        size_t n = 0;
        for (auto& line : Trace())
            if (line.rfind("host -> <STX>", 0) == 0 && line.find(text) != std::string::npos) ++n;
        return n;
    }

    bool StartSpooler() {
        child_.uid = SpoolerUser;
        child_.gid = SharedGroup;
        return child_.Start(SPOOLER_PROGRAM,
                            {"-p", runner_.SlavePath(), "-s", Path("in"), "-a", Path("out")},
                            Path("work"));
    }
    int StopSpooler() {
        child_.Signal(SIGTERM);
        return child_.Wait(10000);
    }
    bool Drop(const std::string& name, const std::string& bytes) {
        std::string in = Path("in");
        return AsUser(DropperUser, [&] { return WriteAndRename(in, name, bytes); });
    }
    std::vector<std::string> Log() { return LogMessages(Path("work/spooler.log")); }
    size_t LogCount(const std::string& message) {
        auto log = Log();
        return static_cast<size_t>(std::count(log.begin(), log.end(), message));
    }
    // Everything the dropper's side may read: the answers, the status file.
    std::string Outside() {
        std::string all;
        for (auto& e : std::filesystem::directory_iterator(Path("out"))) all += ReadFile(e.path());
        return all;
    }

    ScratchDir scratch_{"spooler-hostile"};
    const std::string dir_ = scratch_.path();
    sim::Runner runner_;
    Child child_;
    std::mutex traceMu_;
    std::vector<std::string> trace_;
    // Told of every trace line on the emulator's thread; set with OnTrace.
    std::mutex onTraceMu_;
    std::function<void(const std::string&)> onTrace_;
    void OnTrace(std::function<void(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(onTraceMu_);
        onTrace_ = std::move(fn);
    }
    // Ends with its scope what OnTrace set (whose captures end there too), however it ends.
    struct TraceScope {
        explicit TraceScope(HostileDir* t) : test(t) {}
        ~TraceScope() { test->OnTrace(nullptr); }
        HostileDir* test;
    };
};

// The scan found two regular files; while the first one is sent, the dropper renames something
// else in under the second one's name: a link to a file only the spooler may read, or a FIFO.
// It is passed over, logged once, never read nor waited for; the next file is served and
// SIGTERM still ends the spooler.
TEST_F(HostileDir, WhatIsRenamedInAfterTheScanIsNeitherFollowedNorWaitedFor) {
    struct Case {
        const char* kind;
        std::function<bool(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"link",
         [this](const std::string& p) {
             return symlink(Path("work/secreto").c_str(), p.c_str()) == 0;
         },
         "es un enlace simbolico"},
        {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0660) == 0; }, "es una FIFO"},
    };
    StartEmulator();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string a = std::string("a-") + c.kind + ".txt",
                    b = std::string("b-") + c.kind + ".txt";
        std::string first = "Y" + FS + c.kind;  // the first line of a
        ASSERT_TRUE(Drop(a, first + "\r\n*\r\n"));
        ASSERT_TRUE(Drop(b, "*\r\n"));
        std::atomic<bool> swapped{false};
        std::string in = Path("in");
        OnTrace([&](const std::string& line) {
            if (swapped || line.rfind("host -> <STX>", 0) != 0 ||
                line.find("Y|" + std::string(c.kind)) == std::string::npos)
                return;
            swapped = AsUser(DropperUser, [&] {
                return c.make(in + "/.hostil") &&
                       rename((in + "/.hostil").c_str(), (in + "/" + b).c_str()) == 0;
            });
        });
        TraceScope scope(this);
        ASSERT_TRUE(StartSpooler());
        ASSERT_TRUE(WaitForFile(Path("out/a-" + std::string(c.kind) + ".ans"), 15000))
            << child_.output;
        ASSERT_TRUE(swapped);
        // Served after b's turn: the spooler did not stop there.
        ASSERT_TRUE(Drop(std::string("c-") + c.kind + ".txt", "*\r\n"));
        ASSERT_TRUE(WaitForFile(Path("out/c-" + std::string(c.kind) + ".ans"), 15000))
            << child_.output;
        EXPECT_EQ(StopSpooler(), 15);
        OnTrace(nullptr);
        EXPECT_EQ(LogCount("Se pasa por alto " + Path("in/" + b) + ": " + c.why), 1u);
        EXPECT_FALSE(std::filesystem::exists(Path("out/b-" + std::string(c.kind) + ".ans")));
        EXPECT_EQ(ReadFile(Path("work/spooler.log")).find("SECRETO"), std::string::npos);
        EXPECT_EQ(Outside().find("SECRETO"), std::string::npos);
        EXPECT_EQ(Frames("SECRETO"), 0u) << "nothing of it reached the controller";
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Path("in/" + b))));
    }
}

// A name with a TAB and a line feed, killed in the middle of the file and started again: the
// journal takes it up, every line is printed once and the answer is whole.
TEST_F(HostileDir, NameWithTabAndLineFeedKilledMidFileIsFinishedOnce) {
    sim::Options o;
    o.paperPath = Path("papel");
    StartEmulator(o);
    const std::string name = "venta\tuno\ndos.txt";
    std::string file = "H\r\n";
    char line[64];
    for (int i = 1; i <= 58; ++i) {
        snprintf(line, sizeof line, "I%sLinea %02d%s0\r\n", FS.c_str(), i, FS.c_str());
        file += line;
    }
    file += "J\r\n";
    std::atomic<bool> killed{false};
    std::atomic<pid_t> spooler{-1};
    OnTrace([&](const std::string& l) {
        if (!killed && l.rfind("host -> <STX>", 0) == 0 &&
            l.find("Linea 20") != std::string::npos) {
            kill(spooler, SIGKILL);  // the controller executes the line, its answer is lost
            killed = true;
        }
    });
    TraceScope scope(this);
    ASSERT_TRUE(Drop(name, file));
    ASSERT_TRUE(StartSpooler());
    spooler = child_.pid;
    EXPECT_EQ(child_.Wait(15000), 128 + SIGKILL);
    ASSERT_TRUE(killed);
    OnTrace(nullptr);
    // The killed spooler held the line for its exclusive use. A real device loses that with its
    // last user; the emulator keeps its side open, so the test lifts it.
    int tty = open(runner_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(tty, 0);
    ioctl(tty, TIOCNXCL);
    close(tty);
    ASSERT_TRUE(StartSpooler());
    const std::string answer = Path("out/venta\tuno\ndos.ans");
    ASSERT_TRUE(WaitForFile(answer, 15000)) << child_.output;
    EXPECT_EQ(StopSpooler(), 15);
    EXPECT_EQ(Occurrences(ReadFile(answer), "\r\n"), 60u);
    EXPECT_EQ(Occurrences(ReadFile(answer), "|0000000000010000"), 0u) << "no line refused";
    std::string paper = ReadFile(Path("papel"));
    for (int i = 1; i <= 58; ++i) {
        snprintf(line, sizeof line, "Linea %02d", i);
        EXPECT_EQ(Occurrences(paper, line), 1u) << line;
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path("in"))) << "nothing left hidden";
    EXPECT_FALSE(std::filesystem::exists(Path("work/.spooler.jnl")));
    EXPECT_EQ(LogCount("Se retoma el envio de " + Path("in/venta\\x09uno\\x0Ados.txt") +
                       " despues de 20 respuestas"),
              1u);
}

// A file of lines too long for a frame costs no exchange with the controller; a line refused
// inside a sale still cancels the sale.
TEST_F(HostileDir, JunkCostsNoExchangeAndARefusalInsideASaleCancelsIt) {
    sim::Options o;
    o.paperPath = Path("papel");
    StartEmulator(o);
    const std::string junk(600, 'x');
    std::string file;
    for (int i = 0; i < 200; ++i) file += junk + "\r\n";
    ASSERT_TRUE(Drop("basura.txt", file));
    ASSERT_TRUE(StartSpooler());
    ASSERT_TRUE(WaitForFile(Path("out/basura.ans"), 60000)) << child_.output;
    EXPECT_EQ(Occurrences(ReadFile(Path("out/basura.ans")), "|0000000000010000\r\n"), 200u);
    EXPECT_EQ(Frames(""), 5u) << "the first use only: two status requests, three closings";

    const std::string item = "B" + FS + "Yerba mate 1 kg" + FS + "1.0" + FS + "4.25" + FS +
                             "21.00" + FS + "M" + FS + "0.0" + FS + "1" + FS + "T";
    ASSERT_TRUE(Drop("venta.txt", "@" + FS + "B" + FS + "T\r\n" + item + "\r\n" + "B" + junk +
                                      "\r\n" + item + "\r\nE\r\n"));
    ASSERT_TRUE(WaitForFile(Path("out/venta.ans"), 15000)) << child_.output;
    EXPECT_EQ(StopSpooler(), 15);
    EXPECT_EQ(Occurrences(ReadFile(Path("out/venta.ans")), "\r\n"), 5u);
    EXPECT_EQ(Frames("D| |0.0|C|0"), 2u) << "the first use's closing, then the sale's";
    EXPECT_EQ(Occurrences(ReadFile(Path("papel")), "CANCELADO"), 1u);
}

// Waits until the status file, as last replaced, satisfies wanted (blocking on the directory's
// events, at most timeoutMs in all); returns what it last read.
json WaitForStatus(const std::string& dir, const std::function<bool(const json&)>& wanted) {
    const std::string path = dir + "/spooler-estado.json";
    json last;
    EXPECT_TRUE(WaitUntil(
        [&] {
            last = json::parse(ReadFile(path), nullptr, false);
            // Every field is there in a status file; wanted may look any of them up.
            return last.is_object() && last.contains("queue") && wanted(last);
        },
        kEventMs, "the status file to say so", WakeOn::File(path), [&] { return last.dump(); }));
    return last;
}

// The dropper sees in the status file what holds its files back, and that the spooler is there.
TEST_F(HostileDir, StatusFileTellsTheDropperWhatHoldsItsFilesBack) {
    StartEmulator();
    ASSERT_TRUE(StartSpooler());
    json s = WaitForStatus(Path("out"), [](const json& j) { return j["device"] == "closed"; });
    ASSERT_TRUE(s.is_object()) << "no status file";
    EXPECT_EQ(s["queue"], 0);
    EXPECT_EQ(s["port"], runner_.SlavePath());
    EXPECT_EQ(s["pid"], child_.pid);
    std::string status = Path("out/spooler-estado.json");
    EXPECT_TRUE(AsUser(DropperUser, [&] { return access(status.c_str(), R_OK) == 0; }))
        << "readable by the dropper";

    runner_.emulator()->SetPrinterConditions(sim::kPrinterReceiptOut);
    ASSERT_TRUE(Drop("venta.txt", "*\r\n"));
    s = WaitForStatus(Path("out"), [](const json& j) { return !j["printerCondition"].is_null(); });
    EXPECT_EQ(s["printerCondition"], "Fatal Papel de Tickets");
    EXPECT_EQ(s["queue"], 1);
    EXPECT_EQ(s["device"], "ok");
    runner_.emulator()->SetPrinterConditions(0);
    ASSERT_TRUE(WaitForFile(Path("out/venta.ans"), 15000)) << child_.output;
    s = WaitForStatus(Path("out"), [](const json& j) {
        return j["printerCondition"].is_null() && j["queue"] == 0;
    });
    EXPECT_TRUE(s["printerCondition"].is_null());
    EXPECT_EQ(s["queue"], 0);
    EXPECT_EQ(StopSpooler(), 15);
}

}  // namespace
