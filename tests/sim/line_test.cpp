// The emulator's line side, driven through its pseudo-terminal by a host written here, with its
// own frame builder and reader.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "sim/sim.h"
#include "support/files.h"
#include "support/text.h"
#include "support/wait.h"
#include "util/baud.h"

namespace {

// The host side: the slave of the emulator's pseudo-terminal, raw, at a chosen speed.
class Host {
public:
    explicit Host(const std::string& path, long speed = 9600) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        SetSpeed(speed);
    }
    ~Host() {
        if (fd_ >= 0) close(fd_);
    }
    void SetSpeed(long speed) {
        struct termios t;
        ASSERT_EQ(tcgetattr(fd_, &t), 0);
        cfmakeraw(&t);
        cfsetispeed(&t, baud::CodeOf(speed));
        cfsetospeed(&t, baud::CodeOf(speed));
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything that arrives until the line has been quiet for quietMs: for a check that
    // nothing comes, or to take what may come.
    std::string Read(int quietMs = 150) {
        std::string got;
        while (ReadWithin(fd_, quietMs, &got)) {
        }
        return got;
    }
    // A reply: its first byte waited for (at most kEventMs), then everything until the line has
    // been quiet for 150 ms.
    std::string Reply() {
        std::string got;
        if (ReadWithin(fd_, kEventMs, &got)) got += Read();
        return got;
    }
    // Reads until done holds for what came, at most kEventMs.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                          const std::string& what) {
        std::string got;
        EXPECT_TRUE(WaitUntil(
            [&] {
                while (ReadWithin(fd_, 0, &got)) {
                }
                return done(got);
            },
            kEventMs, what, WakeOn::Readable(fd_), [&] { return Printable(got); }));
        return got;
    }
    // Reads until a whole answer frame (with its four checksum digits) has arrived.
    std::string ReadAnswer() {
        return ReadUntil(
            [](const std::string& got) {
                size_t stx = got.find(STX);
                size_t etx = stx == std::string::npos ? std::string::npos : got.find(ETX, stx);
                return etx != std::string::npos && got.size() >= etx + 5;
            },
            "a whole answer frame");
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class Line : public ::testing::Test {
protected:
    void Start(sim::Options o) {
        o.zeroDelay = o.zeroDelay || fast_;
        std::string error;
        ASSERT_TRUE(runner_.Start(o, &error)) << error;
    }
    sim::Runner runner_;
    bool fast_ = true;
};

TEST_F(Line, AnswersAnIntactFrameAndRefusesADamagedOne) {
    Start({});
    Host h(runner_.SlavePath());
    h.Send(Frame(0x20, "*"));
    std::string got = h.ReadAnswer();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], ACK);
    Answer a = Parse(got);
    ASSERT_TRUE(a.found);
    EXPECT_TRUE(a.sumOk);
    EXPECT_EQ(a.seq, 0x20);
    EXPECT_FALSE(a.esc);
    ASSERT_EQ(a.fields.size(), 3u + 7u);
    EXPECT_EQ(a.fields[0], "*");
    EXPECT_EQ(a.fields[1], "0000");
    EXPECT_EQ(a.fields[2], "0200");
    h.Send(std::string(1, ACK));

    std::string bad = Frame(0x22, "*");
    bad.back() = bad.back() == '0' ? '1' : '0';
    h.Send(bad);
    EXPECT_EQ(h.Reply(), std::string(1, NAK));
    // A checksum digit that is no hexadecimal digit fails the frame at once.
    std::string junk = Frame(0x22, "*");
    junk[junk.size() - 3] = 'G';
    h.Send(junk.substr(0, junk.size() - 2));
    EXPECT_EQ(h.Reply(), std::string(1, NAK));
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 1);
}

TEST_F(Line, AResentCommandGetsTheSameAnswerAndIsNotExecutedTwice) {
    Start({});
    Host h(runner_.SlavePath());
    h.Send(Frame(0x20, "@|B|T"));
    h.ReadAnswer();
    h.Send(std::string(1, ACK));
    h.Send(Frame(0x22, "B|Yerba|1|10.00|21.00|M|0|0|T"));
    Answer first = Parse(h.ReadAnswer());
    // The answer was lost: the host sends the same frame again.
    h.Send(Frame(0x22, "B|Yerba|1|10.00|21.00|M|0|0|T"));
    std::string again = h.ReadAnswer();
    EXPECT_EQ(again[0], ACK);
    Answer second = Parse(again);
    EXPECT_EQ(first.fields, second.fields);
    EXPECT_EQ(second.seq, 0x22);
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 2);
    // The host's NAK to an answer brings the same answer once more.
    h.Send(std::string(1, NAK));
    EXPECT_EQ(Parse(h.ReadAnswer()).fields, first.fields);
    h.Send(std::string(1, ACK));
    h.Send(Frame(0x24, "C|N|x|0"));
    Answer sub = Parse(h.ReadAnswer());
    ASSERT_EQ(sub.fields.size(), 8u);
    EXPECT_EQ(sub.fields[3], "1");  // one item sold, not two
    EXPECT_EQ(sub.fields[4], "10.00");
    // The same number with another text is a new command.
    h.Send(Frame(0x24, "C|N|y|0"));
    h.ReadAnswer();
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 4);
}

TEST_F(Line, AnswersInTheHostsFramingOnTheFamiliesThatSpeakTheNewOne) {
    struct Case {
        sim::Family family;
        const char* code;  // code field of the answer to an ESC frame of "*"
        const char* fiscal;
    } cases[] = {
        {sim::Family::LK50, "*", "0200"},
        {sim::Family::N740, "*", "0200"},
        // The first family takes the ESC for the command code, unknown: its answer's code byte is
        // that ESC, so the frame reads as "STX seq ESC FS status FS status".
        {sim::Family::MX7, "", "8208"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::FamilyName(c.family));
        sim::Options o;
        o.family = c.family;
        Start(o);
        Host h(runner_.SlavePath());
        h.Send(Frame(0x20, "*", true));
        Answer a = Parse(h.ReadAnswer());
        ASSERT_TRUE(a.found);
        EXPECT_TRUE(a.sumOk);
        EXPECT_TRUE(a.esc);
        EXPECT_EQ(a.fields[0], c.code);
        EXPECT_EQ(a.fields[2], c.fiscal);
        h.Send(std::string(1, ACK));
        h.Send(Frame(0x22, "\x7f"));
        Answer v = Parse(h.ReadAnswer());
        if (c.family == sim::Family::MX7) {
            ASSERT_EQ(v.fields.size(), 3u);
            EXPECT_EQ(v.fields[2], "8208");
        } else {
            ASSERT_EQ(v.fields.size(), 4u);
            EXPECT_EQ(v.fields[3], sim::FamilyModelText(c.family));
        }
        runner_.Stop();
    }
}

TEST_F(Line, BytesAtAnotherSpeedAreNotUnderstoodAndTheSpeedChangeWorks) {
    Start({});
    Host h(runner_.SlavePath(), 4800);
    h.Send(Frame(0x20, "*"));
    EXPECT_EQ(h.Read(300), "");
    h.SetSpeed(9600);
    h.Send(Frame(0x20, T("\xa0|19200")));
    Answer a = Parse(h.ReadAnswer());
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.fields[2], "0200");
    h.Send(std::string(1, ACK));
    // The emulator switches once the answer's last character has left.
    EXPECT_TRUE(WaitUntil([&] { return runner_.emulator()->Speed() == 19200; }, kEventMs,
                          "the emulator at 19200 baud"));
    EXPECT_EQ(runner_.emulator()->Speed(), 19200);
    h.Send(Frame(0x22, "*"));
    EXPECT_EQ(h.Read(300), "");  // still at 9600: ignored
    h.SetSpeed(19200);
    h.Send(Frame(0x22, "*"));
    EXPECT_TRUE(Parse(h.ReadAnswer()).sumOk);
}

// Each fault of the line, as a host sees it on the wire, and the recovery the host makes.
TEST_F(Line, ScheduledFaultsOnTheWire) {
    sim::Options o;
    o.faults = {{sim::FaultKind::BadChecksum, 1, 0}, {sim::FaultKind::LostAck, 2, 0},
                {sim::FaultKind::LostAnswer, 3, 0},  {sim::FaultKind::WrongSequence, 4, 0},
                {sim::FaultKind::StrayBytes, 5, 7},  {sim::FaultKind::Dc2Storm, 6, 12},
                {sim::FaultKind::Silence, 7, 0}};
    Start(o);
    Host h(runner_.SlavePath());
    // 1: damaged checksum, an intact copy after NAK.
    h.Send(Frame(0x20, "*"));
    Answer a = Parse(h.ReadAnswer());
    EXPECT_TRUE(a.found);
    EXPECT_FALSE(a.sumOk);
    h.Send(std::string(1, NAK));
    EXPECT_TRUE(Parse(h.ReadAnswer()).sumOk);
    h.Send(std::string(1, ACK));
    // 2: no ACK, but the answer.
    h.Send(Frame(0x22, "*"));
    std::string got = h.ReadAnswer();
    EXPECT_EQ(got[0], STX);
    EXPECT_TRUE(Parse(got).sumOk);
    // 3: ACK and no answer; the resend is answered from memory.
    h.Send(Frame(0x24, "*"));
    EXPECT_EQ(h.Reply(), std::string(1, ACK));
    h.Send(Frame(0x24, "*"));
    EXPECT_EQ(Parse(h.ReadAnswer()).seq, 0x24);
    // 4: the wrong sequence number; the resend carries the right one.
    h.Send(Frame(0x26, "*"));
    EXPECT_EQ(Parse(h.ReadAnswer()).seq, 0x28);
    h.Send(Frame(0x26, "*"));
    EXPECT_EQ(Parse(h.ReadAnswer()).seq, 0x26);
    // 5: seven stray bytes before the answer.
    h.Send(Frame(0x28, "*"));
    got = h.ReadAnswer();
    EXPECT_EQ(got.find(STX), 1u + 7u);
    // 6: twelve DC2 before the answer.
    h.Send(Frame(0x2A, "*"));
    got = h.ReadAnswer();
    EXPECT_EQ(got.substr(1, 13), std::string(12, DC2) + STX);
    // 7: silence, then the resend is served.
    h.Send(Frame(0x2C, "*"));
    EXPECT_EQ(h.Read(300), "");
    h.Send(Frame(0x2C, "*"));
    EXPECT_TRUE(Parse(h.ReadAnswer()).sumOk);
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 7);
}

TEST_F(Line, PrinterConditionsShowInEveryAnswerAndPaperOutHoldsPrintingWithDc4) {
    sim::Options o;
    o.keepAliveMs = 30;
    Start(o);
    Host h(runner_.SlavePath());
    runner_.emulator()->SetPrinterConditions(sim::kPrinterOffline);
    h.Send(Frame(0x20, "*"));
    EXPECT_EQ(Parse(h.ReadAnswer()).fields[1], "0008");
    runner_.emulator()->SetPrinterConditions(sim::kPrinterPaperOut);
    h.Send(Frame(0x22, "H"));  // opening a document prints: it waits for paper
    // About 250 ms of waiting: eight keep-alive bytes.
    std::string waiting = h.ReadUntil(
        [](const std::string& got) { return std::count(got.begin(), got.end(), DC4) >= 8; },
        "eight DC4 while the paper is out");
    EXPECT_EQ(waiting[0], ACK);
    EXPECT_GE(std::count(waiting.begin(), waiting.end(), DC4), 3);
    EXPECT_EQ(waiting.find(STX), std::string::npos);
    runner_.emulator()->SetPrinterConditions(0);
    Answer a = Parse(h.ReadAnswer());
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.fields[1], "0000");
    EXPECT_EQ(a.fields[2], "2200");  // a document open on the ticket station
}

TEST_F(Line, KeepsTheLineAliveWithDc2WhileClosingTheDay) {
    fast_ = false;
    sim::Options o;
    o.speed = 115200;
    o.lineMs = 0;
    o.closingMs = 200;
    o.keepAliveMs = 40;
    Start(o);
    Host h(runner_.SlavePath(), 115200);
    h.Send(Frame(0x20, "9|Z"));
    std::string got = h.ReadAnswer();
    size_t stx = got.find(STX);
    ASSERT_NE(stx, std::string::npos);
    EXPECT_GE(std::count(got.begin(), got.begin() + static_cast<long>(stx), DC2), 3);
    EXPECT_EQ(Parse(got).fields.size(), 3u + 21u);
}

// Every byte of the answer reaches the host no sooner than the line allows: one character time
// after the one before it, the first one character time after the command was taken (wake-ups
// that come late may deliver several at once, but never ahead of their time).
TEST_F(Line, PacesItsOutputAtTheLineSpeed) {
    using Clock = std::chrono::steady_clock;
    const auto ct = std::chrono::nanoseconds(10'000'000'000LL / 1200);
    // The bytes up to a whole answer frame, each with the time it was read.
    auto readTimed = [](Host& h, std::string* got, std::vector<Clock::time_point>* at) {
        Deadline deadline(kEventMs);
        while (!deadline.Passed() && !Parse(*got).found) {
            struct pollfd p = {h.fd(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char b[512];
            ssize_t n = read(h.fd(), b, sizeof b);
            auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                *got += b[i];
                at->push_back(now);
            }
        }
    };
    fast_ = false;
    sim::Options o;
    o.speed = 1200;
    o.lineMs = 0;
    Start(o);
    {
        Host h(runner_.SlavePath(), 1200);
        std::string got;
        std::vector<Clock::time_point> at;
        auto start = Clock::now();
        h.Send(Frame(0x20, "*"));
        readTimed(h, &got, &at);
        ASSERT_TRUE(Parse(got).sumOk);
        ASSERT_EQ(got[0], ACK);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_GE(at[i] - start, ct * static_cast<long long>(i + 1))
                << "byte " << i << " of " << got.size();
    }
    // Told to, it takes the host's bytes at that pace too: the answer starts only once the
    // whole command has come over the line.
    runner_.Stop();
    o.paceInput = true;
    Start(o);
    Host paced(runner_.SlavePath(), 1200);
    std::string frame = Frame(0x20, "]|1|UNA LINEA DE ENCABEZADO BASTANTE LARGA");
    std::string got;
    std::vector<Clock::time_point> at;
    auto start = Clock::now();
    paced.Send(frame);
    readTimed(paced, &got, &at);
    ASSERT_TRUE(Parse(got).sumOk);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_GE(at[i] - start, ct * static_cast<long long>(frame.size() + i + 1)) << "byte " << i;
}

// A host that stops reading leaves the emulator blocked in its wait, using no processor, and
// loses nothing: once it reads again, every byte arrives and the answer follows.
TEST(Emulator, WaitsForAHostThatDoesNotReadWithoutSpinning) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int small = 4096;
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const int storm = 300000;
    sim::Options o;
    o.zeroDelay = true;
    o.faults.push_back({sim::FaultKind::Dc2Storm, 1, storm});
    sim::Emulator e(o);
    std::string error;
    ASSERT_TRUE(e.Prepare(&error));
    int result = -2;
    std::thread t([&] { result = e.Run(sv[0], stop[0], &error); });
    clockid_t cpu;
    ASSERT_EQ(pthread_getcpuclockid(t.native_handle(), &cpu), 0);
    auto cpuMs = [&] {
        struct timespec ts;
        clock_gettime(cpu, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    std::string f = Frame(0x20, "*");
    ASSERT_EQ(write(sv[1], f.data(), f.size()), static_cast<ssize_t>(f.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the buffers fill up
    double before = cpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double used = cpuMs() - before;
    EXPECT_LT(used, 50.0) << "ms of processor time in half a second of waiting";
    std::string got;
    while (!Parse(got).found) {
        char b[65536];
        ssize_t n = read(sv[1], b, sizeof b);
        ASSERT_GT(n, 0);
        got.append(b, static_cast<size_t>(n));
    }
    EXPECT_EQ(std::count(got.begin(), got.end(), DC2), storm);
    EXPECT_TRUE(Parse(got).sumOk);
    close(sv[1]);
    t.join();
    EXPECT_EQ(result, 0) << error;
    close(sv[0]);
    close(stop[0]);
    close(stop[1]);
}

TEST_F(Line, KeepsServingWhenTheHostClosesAndAnotherOpens) {
    Start({});
    {
        Host first(runner_.SlavePath());
        first.Send(Frame(0x20, "*"));
        EXPECT_TRUE(Parse(first.ReadAnswer()).sumOk);
    }
    Host second(runner_.SlavePath());
    second.Send(Frame(0x20, "@|B|T"));
    EXPECT_TRUE(Parse(second.ReadAnswer()).sumOk);
}

TEST(Emulator, ServesASocketUntilThePeerCloses) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    sim::Options o;
    o.zeroDelay = true;
    o.family = sim::Family::F829;
    std::vector<std::string> trace;
    o.trace = [&](const std::string& l) { trace.push_back(l); };
    sim::Emulator e(o);
    std::string error;
    ASSERT_TRUE(e.Prepare(&error));
    int result = -2;
    std::thread t([&] { result = e.Run(sv[0], stop[0], &error); });
    std::string f = Frame(0x20, "*");
    ASSERT_EQ(write(sv[1], f.data(), f.size()), static_cast<ssize_t>(f.size()));
    std::string got;
    while (got.find(ETX) == std::string::npos || got.size() < got.find(ETX) + 5) {
        char b[256];
        ssize_t n = read(sv[1], b, sizeof b);
        ASSERT_GT(n, 0);
        got.append(b, static_cast<size_t>(n));
    }
    EXPECT_EQ(Parse(got).fields.size(), 3u + 1u);  // the 829 series: one result field
    close(sv[1]);
    t.join();
    EXPECT_EQ(result, 0);
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], "host -> <STX> *<ETX>004f");
    close(sv[0]);
    close(stop[0]);
    close(stop[1]);
}

TEST(Emulator, PaperRollAndStateFile) {
    ScratchDir dir("sim-paper");
    ASSERT_TRUE(dir.ok());
    std::string paper = dir.Path("papel.txt"), state = dir.Path("estado.txt");
    for (int run = 0; run < 2; ++run) {
        sim::Options o;
        o.zeroDelay = true;
        o.paperPath = paper;
        o.statePath = state;
        sim::Runner r;
        std::string error;
        ASSERT_TRUE(r.Start(o, &error)) << error;
        Host h(r.SlavePath());
        h.Send(Frame(0x20, "@|B|T"));
        h.ReadAnswer();
        // "Ñandú" in code page 437.
        h.Send(Frame(0x22,
                     "B|\xa5"
                     "and\xa3 de peluche con un nombre muy largo|1|10.00|21.00|M|0|0|T"));
        h.ReadAnswer();
        h.Send(Frame(0x24, "E"));
        Answer close = Parse(h.ReadAnswer());
        ASSERT_EQ(close.fields.size(), 4u);
        EXPECT_EQ(close.fields[3], run == 0 ? "00000001" : "00000002");
    }
    std::ifstream in(paper);
    std::string line, all;
    bool unicode = false;
    while (std::getline(in, line)) {
        all += line + "\n";
        // 40 columns: count characters, not bytes.
        size_t chars = 0;
        for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
        EXPECT_LE(chars, 40u) << line;
        unicode = unicode || line.rfind("Ñandú de peluche", 0) == 0;
    }
    EXPECT_TRUE(unicode) << all;
    // A state file that cannot be read stops the start with a clear message.
    WriteFile(state, "ultimos uno\n");
    sim::Options o;
    o.statePath = state;
    sim::Runner r;
    std::string error;
    EXPECT_FALSE(r.Start(o, &error));
    EXPECT_NE(error.find(state), std::string::npos);
}

TEST(Faults, ParsedFromTheirText) {
    struct Case {
        const char* text;
        bool ok;
        sim::FaultKind kind;
        int command, value;
    } cases[] = {
        {"checksum@3", true, sim::FaultKind::BadChecksum, 3, 0},
        {"basura@2:40", true, sim::FaultKind::StrayBytes, 2, 40},
        {"sinpapel@5:2000", true, sim::FaultKind::PaperOut, 5, 2000},
        {"silencio", true, sim::FaultKind::Silence, 1, 0},
        {"rechazo@9", true, sim::FaultKind::Refusal, 9, 0},
        {"dc2@0", false, {}, 0, 0},
        {"dc2@x", false, {}, 0, 0},
        {"dc2@1:", false, {}, 0, 0},
        {"rayo@1", false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim::Fault f;
        std::string error;
        ASSERT_EQ(sim::ParseFault(c.text, &f, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(f.kind, c.kind);
            EXPECT_EQ(f.command, c.command);
            EXPECT_EQ(f.value, c.value);
        } else {
            EXPECT_NE(error.find(std::string(c.text).substr(0, 3)), std::string::npos) << error;
        }
    }
}

}  // namespace
