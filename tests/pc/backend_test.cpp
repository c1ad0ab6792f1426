// The machine over a line of the test's own kind: whatever the kind, the UART's bytes and settings
// reach it in the program's order (drained first where a setting acts beside the stream), its
// characters, line errors and modem lines reach the UART, its hang-ups are named in its words,
// and the wait spares a read it says would find nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

using namespace uart;
using pc::detail::LineBackend;
using pc::detail::Outbox;
using pc::detail::RxEntry;
using pc::detail::RxQueue;
using pc::detail::WaitSet;

// What the test's line does and what was done to it.
struct Script {
    bool inStream =
        false;  // settings travel in the stream (else they act beside it, drained first)
    std::vector<std::string> calls;
    std::deque<RxEntry> input;  // delivered at the next read
    bool ended = false;         // the next read finds the end of the stream
    int lookError = -1;         // >= 0: a look finds the line hung up with this reason
    int writeError = 0;         // nonzero: writes fail for good with this reason
    uint8_t msr = MSR_CTS | MSR_DSR | MSR_DCD;
    int reads = 0;
    int wakeFd = -1;  // the line's source in the wait: readable when input is waiting
};
Script g_script;

class FakeLine final : public LineBackend {
public:
    ~FakeLine() override { g_script.calls.push_back("closed"); }

    Input Read(RxQueue& rx, Outbox&) override {
        ++g_script.reads;
        Input in;
        if (g_script.ended) {
            in.kind = Input::kEnd;
        } else if (!g_script.input.empty()) {
            for (const RxEntry& e : g_script.input) rx.push_back(e);
            g_script.input.clear();
            in.kind = Input::kData;
        }
        return in;
    }
    long Write(const uint8_t* bytes, std::size_t n, int* error) override {
        if (g_script.writeError != 0) {
            *error = g_script.writeError;
            return -1;
        }
        g_script.calls.push_back("write " + std::string(reinterpret_cast<const char*>(bytes), n));
        return static_cast<long>(n);
    }
    void Encode(uint8_t byte, std::vector<uint8_t>& out) const override {
        out.push_back(byte);
        if (byte == 0xFF) out.push_back(byte);  // escaped, as a network line does
    }
    bool SetFormat(uint16_t divisor, uint8_t lcr, Outbox& out) override {
        Setting(out, "format " + std::to_string(divisor) + " " + Hex(lcr));
        return true;
    }
    void SetBreak(bool on, Outbox& out) override { Setting(out, on ? "break on" : "break off"); }
    void SetModemLines(bool dtr, bool rts, Outbox& out) override {
        Setting(out, std::string("dtr ") + (dtr ? "1" : "0") + " rts " + (rts ? "1" : "0"));
    }
    void Purge(bool receive, bool transmit, Outbox& out) override {
        Setting(out, std::string("purge") + (receive ? " rx" : "") + (transmit ? " tx" : ""));
    }
    bool ModemStatus(uint8_t* msr) override {
        *msr = g_script.msr;
        return true;
    }
    bool LooksHungUp(int* error) override {
        if (g_script.lookError < 0) return false;
        *error = g_script.lookError;
        return true;
    }
    std::string DescribeHangUp(int error) const override {
        return "the test's line ended (" + std::to_string(error) + ")";
    }
    void PrepareWait(WaitSet& set, bool input, bool output) override {
        g_script.calls.push_back(std::string("wait") + (input ? " in" : "") +
                                 (output ? " out" : ""));
        slot_ = set.Add(g_script.wakeFd, input ? WaitSet::kIn : 0u);
    }
    Woken Woke(const WaitSet& set) override {
        Woken w;
        w.activity = set.Seen(slot_) & WaitSet::kIn;
        return w;
    }

private:
    static std::string Hex(uint8_t v) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", v);
        return text;
    }
    // A setting in the stream goes in order with the data; one beside it finds the data gone.
    static void Setting(Outbox& out, const std::string& what) {
        if (g_script.inStream) {
            std::string mark = "[" + what + "]";
            out.bytes.insert(out.bytes.end(), mark.begin(), mark.end());
        } else {
            out.Drain();
            g_script.calls.push_back(what);
        }
    }
    int slot_ = -1;
};

std::unique_ptr<LineBackend> OpenFake(const pc::detail::Binding&, const pc::detail::LineSettings&,
                                      RxQueue&, uint8_t* msr, std::string*) {
    g_script.calls.push_back("opened");
    *msr = MSR_CTS | MSR_DSR | MSR_DCD;
    return std::make_unique<FakeLine>();
}

bool NoBinding(const pc::detail::Binding&) {
    return false;
}

const pc::detail::LineKind kFake = {NoBinding, OpenFake};

class Backend : public Machine {
protected:
    int wake[2] = {-1, -1};
    void SetUp() override {
        Machine::SetUp();
        g_script = Script{};
        ASSERT_EQ(pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
        g_script.wakeFd = wake[0];
        pc::detail::BindComKind(1, "the test's line", kFake);
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8);
        g_script.calls.clear();
    }
    void TearDown() override {
        Machine::TearDown();
        close(wake[0]);
        close(wake[1]);
    }
    // The divisor (DLAB set, low byte, high byte 0), then the line format.
    static void Program(uint8_t divisor, uint8_t lcr) {
        const std::pair<int, uint8_t> writes[] = {
            {kLCR, LCR_DLAB}, {kDLL, divisor}, {kDLM, 0}, {kLCR, lcr}};
        for (auto [reg, value] : writes) Out(COM1, reg, value);
    }
};

TEST_F(Backend, BytesAndSettingsReachTheLineInTheProgramsOrder) {
    struct Case {
        bool inStream;
        std::vector<std::string> calls;
    } cases[] = {
        {false,
         {"format 12 03",
          "write A\xff\xff"
          "B",
          "format 12 1b", "dtr 1 rts 0", "dtr 1 rts 1", "break on", "break off", "purge rx",
          "write Z"}},
        {true,
         {"write [format 12 03]A\xff\xff"
          "B[format 12 1b][dtr 1 rts 0][dtr 1 rts 1][break on][break off][purge rx]Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inStream ? "in the stream" : "beside the stream");
        pc::detail::BindComKind(1, "the test's line", kFake);
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8);
        g_script.calls.clear();
        g_script.inStream = c.inStream;
        Program(12, LCR_WLEN8);
        for (int b : {int{'A'}, 0xFF, int{'B'}}) Out(COM1, kTHR, static_cast<uint8_t>(b));
        Program(12, LCR_WLEN8 | LCR_PARITY | LCR_EPAR);
        Out(COM1, kLCR, LCR_WLEN8 | LCR_PARITY | LCR_EPAR);  // unchanged: nothing to tell
        Out(COM1, kMCR, MCR_DTR | MCR_OUT2);
        Out(COM1, kMCR, MCR_DTR | MCR_OUT2);
        Out(COM1, kMCR, MCR_DTR | MCR_RTS | MCR_OUT2);
        Out(COM1, kLCR, LCR_WLEN8 | LCR_PARITY | LCR_EPAR | LCR_SBC);
        Out(COM1, kLCR, LCR_WLEN8 | LCR_PARITY | LCR_EPAR);
        Out(COM1, kFCR, FCR_ENABLE | FCR_CLEAR_RX);
        Out(COM1, kTHR, 'Z');
        pc::FlushLines();
        EXPECT_EQ(g_script.calls, c.calls);
    }
}

TEST_F(Backend, CharactersErrorsAndModemLinesReachTheUart) {
    Out(COM1, kFCR, FCR_ENABLE);
    g_script.input = {{'x', 0, false}, {'q', LSR_FE, false}, {0, LSR_BI, false}};
    g_script.msr = MSR_DSR;
    pc::PollLines();
    // LSR read after RBR shows the errors of the character just read.
    std::vector<std::pair<uint8_t, uint8_t>> got;  // data, errors
    for (uint8_t lsr = In(COM1, kLSR); lsr & LSR_DR;) {
        uint8_t data = In(COM1, kRBR);
        lsr = In(COM1, kLSR);
        got.emplace_back(data, lsr & LSR_INT_ANY);
    }
    std::vector<std::pair<uint8_t, uint8_t>> expected = {{'x', 0}, {'q', LSR_FE}, {0, LSR_BI}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(In(COM1, kMSR), MSR_DSR | MSR_DCTS | MSR_DDCD);
}

TEST_F(Backend, HangUpsAreNamedInTheLinesWords) {
    struct Case {
        const char* what;
        void (*cause)();
        const char* reason;
    } cases[] = {
        {"the stream ended", [] { g_script.ended = true; }, "the test's line ended (0)"},
        {"a look found it gone", [] { g_script.lookError = 7; }, "the test's line ended (7)"},
        {"a write failed for good",
         [] {
             g_script.writeError = 32;
             Out(COM1, kTHR, '*');
         },
         "the test's line ended (32)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::detail::BindComKind(1, "the test's line", kFake);
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8);
        g_script = Script{};
        g_script.wakeFd = wake[0];
        EXPECT_FALSE(pc::ComCheckHangUp(1));
        EXPECT_EQ(pc::ComHangUpReason(1), "");
        c.cause();
        pc::PollLines();
        EXPECT_TRUE(pc::ComCheckHangUp(1));
        EXPECT_TRUE(pc::ComHungUp(1));
        EXPECT_EQ(pc::ComHangUpReason(1), c.reason);
    }
}

// The wait asks the line for its source; a read is spared when the wait saw nothing come, and
// made when it did.
TEST_F(Backend, TheWaitSparesAReadTheLineSaysWouldFindNothing) {
    Out(COM1, kTHR, '*');
    pc::WaitForEvent();
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"write *", "wait in"}));
    EXPECT_EQ(g_script.reads, 0);
    g_script.input = {{'k', 0, false}};
    ASSERT_EQ(write(wake[1], "k", 1), 1);
    pc::WaitForEvent();
    EXPECT_EQ(g_script.reads, 1);
    EXPECT_EQ(In(COM1, kRBR), 'k');
}

TEST_F(Backend, OutputLeavesBeforeTheLineCloses) {
    Out(COM1, kTHR, 'e');
    pc::UnbindCom(1);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"write e", "closed"}));
    EXPECT_EQ(InByte(COM1 + kLSR), 0xFF);  // the UART went with its line
}

}  // namespace
