// The protocol library against the emulator over a real pseudo-terminal: the whole way from
// MandaPaqueteFiscal through the port layer, the driver and the emulated UART to the controller.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "portsel/portsel.h"
#include "rtcom/rtcom.h"
#include "sim/sim.h"
#include "support/wait.h"

std::vector<std::string> g_log;

void FISdebug(int, const char* format, ...) {
    char b[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    g_log.push_back(b);
}

namespace {

std::string T(std::string s) {
    for (char& c : s)
        if (c == '|') c = 0x1C;
    return s;
}

// Fields of an answer text as the tester counts them: the two status words and the results.
std::vector<std::string> Fields(const std::string& answer) {
    std::vector<std::string> f(1);
    for (char c : answer) {
        if (c == 0x1C)
            f.emplace_back();
        else
            f.back() += c;
    }
    return f;
}

int Count(const std::string& text) {
    int n = 0;
    for (const auto& l : g_log) n += l.find(text) != std::string::npos;
    return n;
}

class Library : public ::testing::Test {
protected:
    void Start(sim::Options o = {}, bool fast = true) {
        o.zeroDelay = fast;
        std::string error;
        ASSERT_TRUE(runner_.Start(o, &error)) << error;
        Bind(runner_.SlavePath());
    }
    void Bind(const std::string& path) {
        pc::ResetForTests();
        pc::BindComDevice(1, path);
        for (int com = 2; com <= 4; ++com) pc::UnbindCom(com);
        // The driver read the firmware's table once, at its first start: reading the entry
        // again opens the newly bound line.
        ASSERT_EQ(ReadBiosComBase(0), 0x3F8);
        handle_ = OpenCommFiscal(1);
        ASSERT_EQ(handle_, 0);
        SetNewProtocol(0);
        SetCommandRetries(3);
        g_log.clear();
    }
    void TearDown() override {
        if (handle_ >= 0) CloseCommFiscal(handle_);
        pc::ResetForTests();
        runner_.Stop();
        SetNewProtocol(0);
    }
    int Send(const std::string& text) {
        fiscal_ = printer_ = 0xFFFF;
        char b[FISCAL_BUFSIZE] = {};
        int r = MandaPaqueteFiscal(handle_, T(text).c_str(), &fiscal_, &printer_, b);
        answer_ = b;
        return r;
    }
    sim::Runner runner_;
    int handle_ = -1;
    uint16_t fiscal_ = 0, printer_ = 0;
    std::string answer_;
};

TEST_F(Library, ASaleFromOpeningToClosingAndTheDailyClosing) {
    Start();
    struct Step {
        const char* text;
        uint16_t fiscal;
        size_t fields;  // status words included
    } steps[] = {
        {"*", 0x0200, 9},
        {"@|B|T", 0x3200, 3},
        {"B|Yerba|2|100.00|21.00|M|0|0|T", 0x3200, 2},
        {"C|P|Subtotal|0", 0x3200, 7},
        {"D|Efectivo|250.00|T|0", 0x3200, 3},
        {"E", 0x0200, 3},
        {"9|Z", 0x0200, 23},  // number, counters, sales
        {"E", 0x8220, 2},     // nothing left to close
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        ASSERT_EQ(Send(s.text), 0);
        EXPECT_EQ(fiscal_, s.fiscal);
        EXPECT_EQ(printer_, 0);
        EXPECT_EQ(Fields(answer_).size(), s.fields) << answer_;
    }
    // The closing counted the sale and reset the day.
    Send("9|X");
    EXPECT_EQ(Fields(answer_)[10], "0.00");
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 9);
}

// Detection as the tester makes it: the fields of the answer to "*", then the version query.
TEST_F(Library, EachFamilyAnswersStatusAndVersionAsTheTesterExpects) {
    struct Case {
        sim::Family family;
        size_t statusFields;
        bool versionKnown;
    } cases[] = {
        {sim::Family::F829, 3, false},
        {sim::Family::MX7, 5, false},
        {sim::Family::LK50, 9, true},
        {sim::Family::N740, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::FamilyName(c.family));
        sim::Options o;
        o.family = c.family;
        Start(o);
        ASSERT_EQ(Send("*"), 0);
        EXPECT_EQ(Fields(answer_).size(), c.statusFields);
        ASSERT_EQ(Send("\x7f"), 0);
        EXPECT_EQ((fiscal_ & 0x0008) != 0, !c.versionKnown);
        if (c.versionKnown) {
            ASSERT_GE(answer_.size(), 10u);
            EXPECT_NE(answer_.substr(10).find(sim::FamilyModelText(c.family)), std::string::npos);
            // From here the second family is spoken to in the new framing.
            SetNewProtocol(0xFF);
            ASSERT_EQ(Send("@|A|T"), 0);
            EXPECT_EQ(fiscal_, 0x3200);
            EXPECT_EQ(Fields(answer_).size(), 3u);
            SetNewProtocol(0);
        }
        CloseCommFiscal(handle_);
        handle_ = -1;
        runner_.Stop();
    }
}

TEST_F(Library, ThePrinterStatusRequestAndPrinterConditions) {
    Start();
    runner_.emulator()->SetPrinterConditions(sim::kPrinterOffline | sim::kPrinterSlipOpen);
    EXPECT_EQ(ObtenerStatusImpresor(handle_, &fiscal_, &printer_, nullptr), FISCAL_PRINTER_STATUS);
    EXPECT_EQ(printer_, 0x0108);
    runner_.emulator()->SetPrinterConditions(0);
    ASSERT_EQ(Send("*"), 0);
    EXPECT_EQ(printer_, 0);
}

// Every fault kind, met by the library's own retries; the sale stays whole. Real time: each
// lost reply costs the host one 40-tick wait.
TEST_F(Library, EachFaultKindIsMetByTheRetriesAndNothingIsSoldTwice) {
    sim::Options o;
    o.faults = {{sim::FaultKind::BadChecksum, 1, 0}, {sim::FaultKind::LostAck, 2, 0},
                {sim::FaultKind::LostAnswer, 3, 0},  {sim::FaultKind::WrongSequence, 4, 0},
                {sim::FaultKind::StrayBytes, 5, 40}, {sim::FaultKind::Dc2Storm, 6, 50},
                {sim::FaultKind::Silence, 7, 0}};
    Start(o);
    static int dc2 = 0;
    dc2 = 0;
    SetKeepAliveHandler([](int code, int) { dc2 += code == 0x12; });
    const char* sale[] = {"@|B|T",
                          "B|Yerba|1|10.00|21.00|M|0|0|T",
                          "B|Mate|1|5.00|21.00|M|0|0|T",
                          "B|Bombilla|1|1.00|21.00|M|0|0|T",
                          "B|Termo|1|20.00|21.00|M|0|0|T",
                          "B|Azucar|1|2.00|21.00|M|0|0|T",
                          "C|N|x|0"};
    for (const char* s : sale) {
        SCOPED_TRACE(s);
        ASSERT_EQ(Send(s), 0);
        EXPECT_EQ(fiscal_ & 0x00FF, 0);
    }
    SetKeepAliveHandler(nullptr);
    std::vector<std::string> sub = Fields(answer_);
    ASSERT_EQ(sub.size(), 7u);
    EXPECT_EQ(sub[2], "5");  // five items, none twice
    EXPECT_EQ(sub[3], "38.00");
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), 7);
    EXPECT_EQ(dc2, 50);
    EXPECT_GE(Count("Checksum: FAIL"), 1);
    EXPECT_GE(Count("Error Nro Paq"), 1);
    EXPECT_GE(Count("ReEnvio comando"), 2);
}

TEST_F(Library, ASpeedMismatchGivesNoAnswerAndTheSpeedChangeWorks) {
    Start();
    SetCommandRetries(1);
    ASSERT_EQ(SetBaudRate(handle_, 4800), 0);
    EXPECT_EQ(Send("*"), FISCAL_EXCHANGE_FAILED);
    ASSERT_EQ(SetBaudRate(handle_, 9600), 0);
    ASSERT_EQ(Send("\xa0|19200"), 0);
    // The emulator's thread switches once the answer's last character has left: it may not have
    // looked yet when the host has the answer.
    EXPECT_TRUE(WaitUntil([&] { return runner_.emulator()->Speed() == 19200; }, kEventMs,
                          "the emulator at 19200 baud", WakeOn::Interval(10)));
    EXPECT_EQ(runner_.emulator()->Speed(), 19200);
    ASSERT_EQ(SetBaudRate(handle_, 19200), 0);
    EXPECT_EQ(Send("*"), 0);
}

// The built-in controller as the programs get it: -p sim:FAMILY, real pacing.
TEST_F(Library, TheBuiltInControllerBehindComOne) {
    PortChoice choice;
    std::string error;
    ASSERT_EQ(ParsePortArgument("sim:mx7", &choice, &error), 0);
    pc::ResetForTests();
    ASSERT_EQ(ApplyPortChoice(choice, &error), 0) << error;
    EXPECT_NE(pc::ComDevice(1).find("/dev/pts/"), std::string::npos);
    EXPECT_EQ(ReadBiosComBase(0), 0x3F8);
    EXPECT_EQ(ReadBiosComBase(1), 0);  // COM2 to COM4 left unbound
    handle_ = OpenCommFiscal(1);
    ASSERT_EQ(handle_, 0);
    ASSERT_EQ(Send("*"), 0);
    EXPECT_EQ(Fields(answer_).size(), 5u);  // MX7/830
    ASSERT_EQ(Send("\x7f"), 0);
    EXPECT_TRUE(fiscal_ & 0x0008);
    // The display message of this family is a frame without command bytes.
    ASSERT_EQ(Send(""), 0);
    EXPECT_EQ(answer_,
              "0000\x1c"
              "0200");
}

TEST(PortChoice, ParsesTheArgument) {
    struct Case {
        const char* arg;
        int result, com;
        const char* device;
        bool sim;
        const char* family;
    } cases[] = {
        {"2", 0, 2, "", false, ""},
        {"3x", 0, 3, "", false, ""},
        {"7", 0, 7, "", false, ""},
        {"abc", 0, 0, "", false, ""},
        {"/dev/ttyUSB0", 0, 1, "/dev/ttyUSB0", false, ""},
        {"sim", 0, 1, "", true, "lk50"},
        {"sim:829", 0, 1, "", true, "829"},
        {"sim:N740", 0, 1, "", true, "n740"},
        {"sim:xyz", -1, 0, "", true, ""},
        {"simple", 0, 0, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        PortChoice p;
        std::string error;
        ASSERT_EQ(ParsePortArgument(c.arg, &p, &error), c.result);
        if (c.result < 0) {
            EXPECT_NE(error.find("xyz"), std::string::npos);
            continue;
        }
        EXPECT_EQ(p.com, c.com);
        EXPECT_EQ(p.device, c.device);
        EXPECT_EQ(p.sim, c.sim);
        EXPECT_EQ(p.family, c.family);
    }
}

TEST(PortChoice, ABadDeviceIsNamedWithItsReason) {
    pc::ResetForTests();
    PortChoice p;
    std::string error;
    ASSERT_EQ(ParsePortArgument("/nonexistent/ttyX", &p, &error), 0);
    ASSERT_EQ(ApplyPortChoice(p, &error), 0);
    EXPECT_EQ(ReadBiosComBase(0), 0);
    std::string why = PortFailureText(1);
    EXPECT_NE(why.find("/nonexistent/ttyX"), std::string::npos) << why;
    EXPECT_NE(PortFailureText(9).find("COM9"), std::string::npos);
    pc::ResetForTests();
}

}  // namespace
