// A spooler that dies at any moment and is started again: every command line executed once,
// every answer complete and in order. The controller here keeps what a real one keeps: the last
// frame it executed, so that a frame sent again (same sequence number, same text) is answered
// without being executed twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/fiscal.h"
#include "fixture.h"
#include "scripted_port.h"
#include "spooler/journal.h"
#include "spooler/spooler.h"
#include "support/files.h"

namespace {

const std::string Zero16 = "0000000000000000";

struct Killed {};

// The controller's memory and what it executed.
struct Ledger {
    std::vector<Bytes> executed;
    bool have = false;
    unsigned char lastSeq = 0;
    Bytes lastText;
    std::vector<int> lastAnswer;
    int frames = 0;
    int dieBefore = 0;  // at this frame the spooler dies before the controller gets it
    int dieAfter = 0;   // at this frame it dies after the controller executed it
    int journalSteps = 0;
    int dieAtStep = 0;             // it dies once this journal line is on the disk
    std::string printer = "0000";  // printer status of the next answers
    // When on, the controller keeps a document open from "@" to its closing and refuses "X"
    // (unknown command); its fiscal status says both.
    bool documents = false;
    bool open = false;
};

Ledger ledger;

std::vector<int> LedgerReact(const Bytes& text, unsigned char seq) {
    ++ledger.frames;
    if (ledger.frames == ledger.dieBefore) throw Killed{};
    if (!(ledger.have && seq == ledger.lastSeq && text == ledger.lastText)) {
        ledger.executed.push_back(text);
        ledger.have = true;
        ledger.lastSeq = seq;
        ledger.lastText = text;
        // The answer carries what followed the command's code, so records show their line.
        size_t fs = text.find('\x1c');
        Bytes field = fs == Bytes::npos ? "" : text.substr(fs);
        unsigned char code = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        std::string fiscal = "0000";
        if (ledger.documents) {
            if (code == '@') ledger.open = true;
            if (code == 'D' || code == 'E' || code == 'J') ledger.open = false;
            fiscal = std::string(ledger.open ? "2" : "0") + "00" + (code == 'X' ? "8" : "0");
        }
        ledger.lastAnswer =
            Ack() + Frame(seq, code, "\x1c" + ledger.printer + "\x1c" + fiscal + field);
    }
    if (ledger.frames == ledger.dieAfter) throw Killed{};
    return ledger.lastAnswer;
}

// The spooler dies once the journal line of the ledger's step is on the disk.
class StepWatch : public ObserverRelay {
public:
    void Journaled(char step, int record) override {
        if (++ledger.journalSteps == ledger.dieAtStep) throw Killed{};
        ObserverRelay::Journaled(step, record);
    }
};

// Two tickets with two identical items each (a swallowed or doubled item shows).
const std::vector<Bytes> Venta = {
    "@\x1c"
    "T",
    "B\x1c"
    "uno",
    "B\x1c"
    "uno",
    "B\x1c"
    "dos",
    "E\x1c"
    "fin"};
const std::vector<Bytes> Otra = {
    "@\x1c"
    "T",
    "B\x1c"
    "tres",
    "B\x1c"
    "tres",
    "E\x1c"
    "fin2"};

std::string FileOf(const std::vector<Bytes>& lines) {
    std::string text;
    for (auto& l : lines) text += l + "\r\n";
    return text;
}

class RestartTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        ledger = Ledger{};
        controller.fallback = LedgerReact;
        NewParts(&watch_);
    }
    // What a new process starts from: nothing in memory, the port closed.
    void NewProcess() {
        NewParts(&watch_);
        Puertos[0] = PUERTO{};
        controller.rx.clear();
    }
    // Command lines: what a command file's line executes (closings of the first use aside).
    static std::vector<Bytes> Lines(const std::vector<Bytes>& executed) {
        std::vector<Bytes> lines;
        for (auto& t : executed)
            if (t.size() > 2 && t[1] == '\x1c' && t.compare(0, 3, "D\x1c ") != 0)
                lines.push_back(t);
        return lines;
    }
    static std::string RecordsOf(const std::vector<Bytes>& lines) {
        std::string text;
        for (auto& l : lines) {
            std::string bars = l.substr(1);
            for (char& c : bars)
                if (c == '\x1c') c = '|';
            text += Zero16 + "|" + Zero16 + bars + "\r\n";
        }
        return text;
    }
    // The two sales of Venta and Otra dropped into the command directory, the first the older,
    // and spooler mode started on them (taking up what an earlier death left); true when it died
    // where the ledger says.
    bool SendTheTwoSales(bool fresh) {
        if (fresh) {
            FreshDirectories();
            WriteOlder("in/venta.txt", FileOf(Venta));
            WriteFile("in/otra.txt", FileOf(Otra));
        }
        NewProcess();
        try {
            TakeUpUnfinished();
            ScanCommandDirectory();
        } catch (const Killed&) {
            return true;
        }
        return false;
    }
    // Both sales printed, each line once, and answered whole; nothing left behind.
    void ExpectTheTwoSalesOnce() {
        std::vector<Bytes> all = Venta;
        all.insert(all.end(), Otra.begin(), Otra.end());
        EXPECT_EQ(Lines(ledger.executed), all);
        EXPECT_EQ(ReadFile("out/venta.ans"), RecordsOf(Venta));
        EXPECT_EQ(ReadFile("out/otra.ans"), RecordsOf(Otra));
        EXPECT_FALSE(std::filesystem::exists("TmpAns.Ans"));
        EXPECT_FALSE(std::filesystem::exists(".spooler.jnl"));
        EXPECT_TRUE(std::filesystem::is_empty("in"));
    }
    // Empty command and answer directories, and no journal or answer left of an earlier test.
    static void FreshDirectories() {
        for (const char* path : {"in", "out", ".spooler.jnl", "TmpAns.Ans"})
            std::filesystem::remove_all(path);
        ASSERT_TRUE(std::filesystem::create_directory("in"));
        ASSERT_TRUE(std::filesystem::create_directory("out"));
    }
    // A command file dropped long ago: the scan takes it before the others.
    static void WriteOlder(const std::string& path, const std::string& text) {
        WriteFile(path, text);
        std::filesystem::last_write_time(
            path, std::filesystem::last_write_time(path) - std::chrono::hours(24));
    }
    StepWatch watch_;
};

TEST_F(RestartTest, SpoolerModeKilledAtAnyFrameOrStepPrintsEveryLineOnce) {
    CommandDir = "in";
    AnswerDir = "out";
    SpoolerMode = true;
    // One run without a death gives the number of frames and journal steps.
    int frames = 0, steps = 0;
    for (int round = 0;; ++round) {
        // round 0 measures; then every frame is a death before it, then after it, then every
        // journal step: after an item, after a close, before the answer is placed.
        int kind = 0, at = 0;
        if (round > 0) {
            int r = round - 1;
            if (r < frames)
                kind = 1, at = r + 1;
            else if (r < 2 * frames)
                kind = 2, at = r - frames + 1;
            else if (r < 2 * frames + steps)
                kind = 3, at = r - 2 * frames + 1;
            else
                break;
        }
        SCOPED_TRACE("death " + std::to_string(kind) + " at " + std::to_string(at));
        ledger = Ledger{};
        if (kind == 1) ledger.dieBefore = at;
        if (kind == 2) ledger.dieAfter = at;
        if (kind == 3) ledger.dieAtStep = at;
        bool died = SendTheTwoSales(true);
        if (round == 0) {
            frames = ledger.frames;
            steps = ledger.journalSteps;
            ASSERT_GT(frames, 9);
        } else {
            ASSERT_TRUE(died);
            ledger.dieBefore = ledger.dieAfter = ledger.dieAtStep = 0;
            SendTheTwoSales(false);
        }
        ExpectTheTwoSalesOnce();
        if (HasFailure()) break;
    }
}

// The records reach the disk in the journal, not in "TmpAns.Ans": a power cut may leave that file
// empty, cut inside a record, or with its last record garbled. Whatever frame or journal step the
// spooler died at, the restart rebuilds the file from the journal, and every line is printed once
// with its record.
TEST_F(RestartTest, AnswerFileThatLostWhatWasNotSyncedIsRebuiltFromTheJournal) {
    CommandDir = "in";
    AnswerDir = "out";
    SpoolerMode = true;
    struct Loss {
        const char* what;
        std::function<void(std::string*)> lose;
    } losses[] = {
        {"emptied", [](std::string* text) { text->clear(); }},
        {"cut inside its last record",
         [](std::string* text) { text->resize(text->size() > 7 ? text->size() - 7 : 0); }},
        {"its last record garbled",
         [](std::string* text) {
             for (size_t i = text->size() > 20 ? text->size() - 20 : 0; i + 2 < text->size(); ++i)
                 (*text)[i] = '?';
         }},
    };
    // One run without a death gives the number of frames and journal steps.
    ledger = Ledger{};
    SendTheTwoSales(true);
    const int frames = ledger.frames, steps = ledger.journalSteps;
    ASSERT_GT(frames, 9);
    for (const Loss& loss : losses) {
        for (int death = 1; death <= frames + steps; ++death) {
            SCOPED_TRACE(std::string(loss.what) + ", death " + std::to_string(death));
            ledger = Ledger{};
            if (death <= frames)
                ledger.dieAfter = death;  // the controller executed the frame
            else
                ledger.dieAtStep = death - frames;
            ASSERT_TRUE(SendTheTwoSales(true));
            if (std::filesystem::exists("TmpAns.Ans")) {
                std::string text = ReadFile("TmpAns.Ans");
                loss.lose(&text);
                WriteFile("TmpAns.Ans", text);
            }
            ledger.dieAfter = ledger.dieAtStep = 0;
            SendTheTwoSales(false);
            ExpectTheTwoSalesOnce();
            if (HasFailure()) return;
        }
    }
}

TEST_F(RestartTest, FileModeKilledAtAnyFrameIsTakenUpByTheSameCommand) {
    WriteFile("lote", FileOf(Venta));
    int frames = 0;
    for (int round = 0; round == 0 || round <= 2 * frames; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove("lote.ans");
        ledger = Ledger{};
        if (round > 0 && round <= frames) ledger.dieBefore = round;
        if (round > frames) ledger.dieAfter = round - frames;
        NewProcess();
        bool died = false;
        try {
            RunFileMode("lote", false);
        } catch (const Killed&) {
            died = true;
        }
        if (round == 0) {
            frames = ledger.frames;
        } else {
            ASSERT_TRUE(died);
            ledger.dieBefore = ledger.dieAfter = 0;
            NewProcess();
            RunFileMode("lote", false);
        }
        EXPECT_EQ(Lines(ledger.executed), Venta);
        EXPECT_EQ(ReadFile("lote.ans"), RecordsOf(Venta));
        EXPECT_FALSE(std::filesystem::exists(".spooler.jnl"));
        if (HasFailure()) break;
    }
}

TEST_F(RestartTest, KilledWhileAPrinterConditionIsWaitedOutTakesUpTheWait) {
    // The command was executed and met no paper; the status requests were under way.
    CommandDir = "in";
    SpoolerMode = true;
    ASSERT_TRUE(std::filesystem::create_directory("in"));
    WriteFile("in/v.txt",
              "B\x1c"
              "uno\r\n");
    ledger.printer = "0020";
    ledger.dieAtStep = 3;  // F, E, W
    try {
        TakeUpUnfinished();
        ScanCommandDirectory();
        FAIL() << "the wait ended without paper";
    } catch (const Killed&) {
    }
    ledger.printer = "0000";
    ledger.dieAtStep = 0;
    ledger.have = false;  // the status requests that follow are new frames anyway
    NewProcess();
    TakeUpUnfinished();
    EXPECT_EQ(Lines(ledger.executed), (std::vector<Bytes>{"B\x1c"
                                                          "uno"}));
    EXPECT_EQ(ReadFile("in/v.ans"), Zero16 + "|" + Zero16 + "\r\n")
        << "the record of the last status request";
}

// The journal holds any name the file system allows: a name with TAB, a line feed, '%' or other
// control bytes is taken up after a death like any other, not left hidden and half sent.
TEST_F(RestartTest, NamesWithAnyByteAreTakenUpAfterADeath) {
    CommandDir = "in";
    AnswerDir = "out";
    SpoolerMode = true;
    std::vector<Bytes> lines;
    for (int i = 1; i <= 60; ++i) lines.push_back("B\x1c" + std::to_string(i));
    const char* names[] = {"venta\tuno.txt", "venta\nuno.txt", "50%41.txt", "x\x01\x7f%.txt"};
    for (const char* name : names) {
        if (!kControlsInNames &&
            std::string_view(name).find_first_of("\t\n\x01") != std::string_view::npos)
            continue;
        SCOPED_TRACE(EscapeJournalField(name));
        FreshDirectories();
        WriteFile(std::string("in/") + name, FileOf(lines));
        ledger = Ledger{};
        ledger.dieAfter = 5 + 7;  // the first use, then the 7th line executed
        NewProcess();
        EXPECT_THROW(ScanCommandDirectory(), Killed);
        ledger.dieAfter = 0;
        NewProcess();
        TakeUpUnfinished();
        ScanCommandDirectory();
        std::string base = name;
        base.erase(base.rfind('.'));
        EXPECT_EQ(Lines(ledger.executed), lines);
        EXPECT_EQ(ReadFile("out/" + base + ".ans"), RecordsOf(lines));
        EXPECT_TRUE(std::filesystem::is_empty("in"));
        EXPECT_FALSE(std::filesystem::exists(".spooler.jnl"));
        if (HasFailure()) break;
    }
}

// A restart takes up the claimed file only if it is the very file that was taken (device, inode,
// size, modification time): whatever holds its name now is neither read nor sent, and the
// records of the lines already sent become the answer.
TEST_F(RestartTest, ClaimedNameHoldingAnotherFileIsNotTakenUp) {
    CommandDir = "in";
    AnswerDir = "out";
    SpoolerMode = true;
    const std::vector<Bytes> lines = {
        "B\x1c"
        "1",
        "B\x1c"
        "2",
        "B\x1c"
        "3",
        "B\x1c"
        "4",
        "B\x1c"
        "5",
        "B\x1c"
        "6"};
    const std::vector<Bytes> sent(lines.begin(), lines.begin() + 3);
    const char* claimed = "in/.x.txt.enviando";
    WriteFile("secreto",
              "B\x1c"
              "secreto\r\n");
    struct Case {
        const char* what;
        std::function<void()> replace;
    };
    std::vector<Case> cases = {
        {"another file, the same bytes",
         [&] {
             std::string text = ReadFile(claimed);
             std::filesystem::remove(claimed);
             WriteFile(claimed, text);
         }},
        {"the file with a line added",
         [&] {
             std::ofstream(claimed, std::ios::binary | std::ios::app) << "B\x1c"
                                                                         "7\r\n";
         }},
    };
    if (kHasSymlinks)
        cases.push_back({"link to a secret", [&] {
                             std::filesystem::remove(claimed);
                             std::filesystem::create_symlink("../secreto", claimed);
                         }});
    if (kHasFifos)
        cases.push_back({"fifo", [&] {
                             std::filesystem::remove(claimed);
                             ASSERT_TRUE(MakeFifo(claimed));
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDirectories();
        std::filesystem::remove("spooler.log");
        WriteOlder("in/x.txt", FileOf(lines));
        ledger = Ledger{};
        ledger.dieBefore = 5 + 4;  // the first use, three lines, then death
        NewProcess();
        EXPECT_THROW(ScanCommandDirectory(), Killed);
        ledger.dieBefore = 0;
        c.replace();
        NewProcess();
        TakeUpUnfinished();
        EXPECT_EQ(Lines(ledger.executed), sent);
        EXPECT_EQ(ReadFile("out/x.ans"), RecordsOf(sent));
        EXPECT_FALSE(std::filesystem::exists(".spooler.jnl"));
        auto log = LogMessages();
        EXPECT_EQ(std::count(log.begin(), log.end(),
                             "No se retoma el envio de in/x.txt: in/.x.txt.enviando no es el "
                             "archivo que se tomo"),
                  1);
        EXPECT_EQ(ReadFile("spooler.log").find("secreto"), std::string::npos);
        if (HasFailure()) break;
    }
}

TEST_F(RestartTest, JournalFieldsEscapeWhatWouldEndThem) {
    struct Case {
        std::string name, field;
    } cases[] = {
        {"in/venta.txt", "in/venta.txt"},
        {"a\tb\nc\rd", "a%09b%0Ac%0Dd"},
        {"100%", "100%25"},
        {std::string("\x01\x1f\x7f\x80\xff ", 6), std::string("%01%1F%7F\x80\xff ", 12)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeJournalField(c.name), c.field);
        EXPECT_EQ(UnescapeJournalField(c.field), c.name);
    }
    // A '%' not followed by two digits of ours stays as it is.
    EXPECT_EQ(UnescapeJournalField("50%4g%"), "50%4g%");
}

// Journals of earlier versions are still taken up, "TmpAns.Ans" holding the records (synced one by
// one then): the version before records went into the journal (names escaped, the file by device,
// inode, size and mtime), and one older still (names as they were, so that a '%' in them is no
// escape, and the file by size and mtime). The command in flight goes out again as the same
// frame, and the rest follows.
TEST_F(RestartTest, JournalsOfEarlierVersionsAreStillTakenUp) {
    CommandDir = "in";
    AnswerDir = "out";
    SpoolerMode = true;
    const std::vector<Bytes> lines = {
        "B\x1c"
        "a",
        "B\x1c"
        "b",
        "B\x1c"
        "c"};
    struct Case {
        const char* what;
        std::string name, field;  // the file's base name, and as the journal gives it
        bool sizeAndMtime;        // the file recorded by size and mtime alone
    } cases[] = {
        {"records in TmpAns.Ans alone", "venta\tuno", "venta%09uno", false},
        {"names unescaped, the file by size and mtime", "50%41", "50%41", true},
    };
    for (const Case& c : cases) {
        if (!kControlsInNames && c.name.find('\t') != std::string::npos) continue;
        SCOPED_TRACE(c.what);
        FreshDirectories();
        const std::string claimed = "in/." + c.name + ".txt.enviando";
        WriteFile(claimed, FileOf(lines));
        std::string identity = FileIdentity(claimed.c_str());
        if (c.sizeAndMtime)
            identity = identity.substr(identity.find(' ', identity.find(' ') + 1) + 1);
        WriteFile(".spooler.jnl", "F\ts\tin/." + c.field + ".txt.enviando\tin/" + c.field +
                                      ".txt\tout/" + c.field + ".ans\t" + identity +
                                      "\nE\t1\t33\nE\t2\t34\n");
        WriteFile("TmpAns.Ans", RecordsOf({lines[0]}));
        // The controller executed the second line, its answer never taken.
        ledger = Ledger{};
        ledger.executed = {lines[0], lines[1]};
        ledger.have = true;
        ledger.lastSeq = 34;
        ledger.lastText = lines[1];
        ledger.lastAnswer = Ack() + Frame(34, 'B',
                                          "\x1c"
                                          "0000\x1c"
                                          "0000\x1c"
                                          "b");
        NewProcess();
        TakeUpUnfinished();
        EXPECT_EQ(Lines(ledger.executed), lines) << "each line once";
        EXPECT_EQ(ReadFile("out/" + c.name + ".ans"), RecordsOf(lines));
        EXPECT_FALSE(std::filesystem::exists(claimed));
        EXPECT_FALSE(std::filesystem::exists(".spooler.jnl"));
    }
}

// Killed while the documents were being closed after a refusal, a restart closes them only if
// the controller still reports one open: never a second cancellation of what is already closed.
TEST_F(RestartTest, KilledWhileClosingAfterARefusalClosesOnlyWhatIsStillOpen) {
    CommandDir = "in";
    SpoolerMode = true;
    const Bytes cancel =
        "D\x1c \x1c"
        "0.0\x1c"
        "C\x1c"
        "0";
    struct Case {
        const char* when;
        int dieAtStep, dieAfter;   // journal lines F, E, E, C; frames: 5 of the first use, @, X
        std::vector<Bytes> after;  // what the controller executed after the refused X
    } cases[] = {
        {"before the closing",
         4,
         0,
         {"*", "*", cancel, "E", "J",
          "B\x1c"
          "uno"}},
        {"once the cancellation was executed",
         0,
         8,
         {cancel, "*", "*",
          "B\x1c"
          "uno"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        std::filesystem::remove_all("in");
        ASSERT_TRUE(std::filesystem::create_directory("in"));
        WriteFile("in/v.txt",
                  "@\x1c"
                  "T\r\nX\r\nB\x1c"
                  "uno\r\n");
        ledger = Ledger{};
        ledger.documents = true;
        ledger.dieAtStep = c.dieAtStep;
        ledger.dieAfter = c.dieAfter;
        NewProcess();
        EXPECT_THROW(ScanCommandDirectory(), Killed);
        ledger.dieAtStep = ledger.dieAfter = 0;
        NewProcess();
        TakeUpUnfinished();
        auto x = std::find(ledger.executed.begin(), ledger.executed.end(), "X");
        ASSERT_NE(x, ledger.executed.end());
        EXPECT_EQ(std::vector<Bytes>(x + 1, ledger.executed.end()), c.after);
        EXPECT_EQ(Occurrences(ReadFile("in/v.ans"), "\r\n"), 3u);
    }
}

}  // namespace

namespace {

// A file or job that spooler mode or HTTP mode left in flight is theirs to finish: another mode
// started in the same working directory refuses to run (status 8) and keeps the journal.
TEST_F(RestartTest, WorkLeftByAnotherModeIsKeptForIt) {
    struct Case {
        char left;
        const char* finisher;  // in the log line
    } cases[] = {{'s', "-s"}, {'h', "-H"}};
    WriteFile("lote", FileOf(Venta));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.left));
        NewProcess();
        parts().journal.Begin(c.left, ".x.enviando", "x", "x.ans");
        NewProcess();
        std::vector<std::function<void()>> modes = {
            [] { RunFileMode("lote", false); },
            [] { RunSingleCommand("*"); },
        };
        if (c.left == 'h') modes.push_back([] { TakeUpUnfinished(); });
        for (auto& run : modes) {
            EXPECT_EQ(ExitOf(run), 8);
            JournalState state;
            ASSERT_TRUE(parts().journal.Load(&state));
            EXPECT_EQ(state.mode, c.left);
        }
        std::string wanted = std::string("lo termina el spooler con ") + c.finisher;
        bool logged = false;
        for (const std::string& line : LogMessages())
            logged = logged || line.find(wanted) != std::string::npos;
        EXPECT_TRUE(logged) << wanted;
        EXPECT_TRUE(ledger.executed.empty());
        parts().journal.Clear();
    }
}

}  // namespace
