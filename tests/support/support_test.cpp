// The helpers the tests share: waits that block on what they watch and say why they gave up,
// scratch directories, texts from their fields, and the frame builder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/frame.h"
#include "support/spooler_log.h"
#include "support/text.h"
#include "support/wait.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- Waits ----

TEST(WaitUntil, HoldsOnceAFileWrittenMeanwhileSaysSo) {
    ScratchDir dir("support-wait");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.Path("listo");
    std::thread writer([&] {
        // Written under another name and then renamed, the file appears at path with its whole
        // text in one step. The wait watches the directory, so the rename wakes it.
        WriteFile(dir.Path(".listo"), "si");
        rename(dir.Path(".listo").c_str(), path.c_str());
    });
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which ends the whole program.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path) == "si"; }, kEventMs, "the file",
                          WakeOn::File(path)));
    writer.join();
    EXPECT_TRUE(WaitForFile(path, kEventMs));
    EXPECT_TRUE(WaitForFileHolding(path, "si", kEventMs));
}

// Given up, the wait names what it waited for, its bound and what it saw.
TEST(WaitUntil, ATimeOutSaysTheReasonTheBoundAndWhatWasSeen) {
    // The condition counts its calls and cannot hold, so the wait has to run out. With 10 ms
    // between looks and a 50 ms bound, the text from seen() is expected to report more than one
    // look.
    int looks = 0;
    testing::AssertionResult r =
        WaitUntil([&] { return ++looks < 0; }, 50, "the impossible", WakeOn::Interval(10),
                  [&] { return "looked " + std::string(looks > 1 ? "again" : "once"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(std::string(r.message()),
              "waited 50 ms in vain for the impossible; seen: looked again");

    ScratchDir dir("support-wait");
    ASSERT_TRUE(dir.ok());
    // The literal is split after \x1c because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and the c of "cosa" is one.
    WriteFile(dir.Path("held"),
              "otra\x1c"
              "cosa");
    testing::AssertionResult held = WaitForFileHolding(dir.Path("held"), "esto", 50);
    ASSERT_FALSE(held);
    // FS is byte 28, so the failure message shows it as <28>.
    EXPECT_NE(std::string(held.message()).find("\"otra<28>cosa\""), std::string::npos)
        << held.message();
    testing::AssertionResult missing = WaitForFile(dir.Path("nada"), 50);
    ASSERT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find(dir.Path("nada") + " to exist"),
              std::string::npos)
        << missing.message();
}

// Between two looks a wait blocks on what it watches: a quiet file, or a descriptor at its end,
// costs a handful of looks over a wait, not thousands.
TEST(WaitUntil, BlocksBetweenLooks) {
    ScratchDir dir("support-wait");
    ASSERT_TRUE(dir.ok());
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    close(pipeEnds[1]);  // at its end: readable for ever
    struct Case {
        const char* what;
        WakeOn wake;
        int most;  // looks in 300 ms: the first, the last, one per wake-up, one for rounding
    } cases[] = {
        {"a quiet file", WakeOn::File(dir.Path("quieto")), 3},
        {"a descriptor at its end", WakeOn::Readable(pipeEnds[0]), 3 + 300 / 20},
        {"nothing, every 100 ms", WakeOn::Interval(100), 3 + 300 / 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int looks = 0;
        // For the closed pipe the first poll returns at once with a hang-up; from then on the wait
        // sleeps its default 20 ms interval, which allows 3 + 300 / 20 = 18 looks. For the quiet
        // file one block lasts the full 300 ms, as the forced look comes only after 1000 ms.
        EXPECT_FALSE(WaitUntil([&] { return ++looks < 0; }, 300, c.what, c.wake));
        // The first look comes before any blocking, and the condition is looked at again after the
        // last block.
        EXPECT_GE(looks, 2);
        EXPECT_LE(looks, c.most);
    }
    close(pipeEnds[0]);
}

TEST(WaitUntil, ReadsWhatADescriptorBrings) {
    int pipeEnds[2];
    // O_NONBLOCK lets the condition drain the pipe and return. With a blocking descriptor, the
    // read after the last byte would hang while the write end is still open.
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    std::thread writer([&] {
        for (const char* part : {"uno ", "dos ", "tres"})
            EXPECT_EQ(write(pipeEnds[1], part, strlen(part)), static_cast<ssize_t>(strlen(part)));
    });
    // Kept outside the condition because the words may arrive over several looks, for example "uno
    // " at one and "dos tres" at the next.
    std::string got;
    EXPECT_TRUE(WaitUntil(
        [&] {
            char buf[64];
            ssize_t n;
            while ((n = read(pipeEnds[0], buf, sizeof buf)) > 0)
                got.append(buf, static_cast<size_t>(n));
            return got == "uno dos tres";
        },
        kEventMs, "three words", WakeOn::Readable(pipeEnds[0]), [&] { return got; }));
    writer.join();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// Only whole lines of the log count: the one being written is not there yet.
TEST(WaitForLogged, CountsWholeLinesAndShowsTheLastOnes) {
    ScratchDir dir("support-log");
    ASSERT_TRUE(dir.ok());
    const std::string log = dir.Path("spooler.log");
    // The second message has no CR LF yet, so a count of 1 is met and a count of 2 times out.
    WriteFile(log,
              "01/02-03:04:05: Comando completado: *\r\n01/02-03:04:05: Comando completado: *");
    EXPECT_TRUE(WaitForLogged(log, "Comando completado: *", 1, 50));
    testing::AssertionResult two = WaitForLogged(log, "Comando completado: *", 2, 50);
    ASSERT_FALSE(two);
    EXPECT_NE(std::string(two.message()).find("\n  01/02-03:04:05: Comando completado: *"),
              std::string::npos)
        << two.message();
    // Adds the missing CR LF while the wait below runs, which turns the second message into a
    // whole line.
    std::thread writer([&] { WriteFile(log, ReadFile(log) + "\r\n"); });
    EXPECT_TRUE(WaitForLogged(log, "Comando completado: *", 2));
    writer.join();
    // Read only after the join, when the file is no longer being written.
    EXPECT_EQ(LogMessages(log),
              (std::vector<std::string>{"Comando completado: *", "Comando completado: *"}));
}

// ---- Scratch directories ----

TEST(ScratchDir, MadeUnderTmpAndRemovedWithAllItHolds) {
    // Declared outside the block so that the path outlives the directory object and its removal
    // can be checked.
    std::string kept;
    {
        ScratchDir a("support-scratch"), b("support-scratch");
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(a.path().rfind("/tmp/support-scratch-", 0), 0u) << a.path();
        EXPECT_NE(a.path(), b.path());
        ASSERT_EQ(mkdir(a.Path("sub").c_str(), 0700), 0);
        WriteFile(a.Path("sub/archivo"), "x");
        EXPECT_EQ(ReadFile(a.path() + "/sub/archivo"), "x");
        kept = a.path();
        // Copied before Remove so that the old path can still be looked up afterwards.
        const std::string removed = b.path();
        EXPECT_TRUE(b.Remove());
        EXPECT_FALSE(Exists(removed));
        EXPECT_FALSE(b.ok());
        // Removing one directory leaves its sibling with the same prefix untouched.
        EXPECT_TRUE(Exists(a.Path("sub/archivo")));
    }
    EXPECT_FALSE(Exists(kept));
}

// ---- Texts ----

TEST(Fields, JoinedWithFs) {
    // Separators stand between fields only, and empty fields keep their place: two empty fields
    // give a single FS, and a trailing empty field leaves the text ending in FS.
    struct Case {
        std::string joined, expected;
    } cases[] = {
        {Fields({}), ""},
        {Fields({"*"}), "*"},
        {Fields({"@", "B", "T"}),
         "@\x1c"
         "B\x1c"
         "T"},
        {Fields({"D", " ", "0.0", "C", "0"}),
         "D\x1c \x1c"
         "0.0\x1c"
         "C\x1c"
         "0"},
        {Fields({"", ""}), "\x1c"},
        {Fields({"A", ""}), "A\x1c"},
    };
    for (const Case& c : cases) EXPECT_EQ(Printable(c.joined), Printable(c.expected));
}

TEST(Texts, OccurrencesOrderAndPrintable) {
    // "aa" starts at positions 0 and 1 of "aaa", so overlaps count.
    EXPECT_EQ(Occurrences("aaa", "aa"), 2u);
    EXPECT_EQ(Occurrences("abc", "x"), 0u);
    EXPECT_TRUE(InOrder({"a", "x", "b", "y", "c"}, {"a", "b", "c"}));
    // The leading "b" is skipped while "a" is awaited; after "a" no "b" follows, so the sequence
    // stays incomplete.
    EXPECT_FALSE(InOrder({"b", "a"}, {"a", "b"}));
    EXPECT_EQ(Printable("\x02*\x03\x1c"
                        "ok"),
              "<2>*<3><28>ok");
}

// ---- Frames ----

// The frames of the protocol's own examples, byte for byte.
TEST(FiscalFrame, ByteForByte) {
    // The four digits are the sum of the bytes from 02h through 03h, kept to 16 bits: 02h + 20h +
    // 2Ah + 03h = 4Fh gives 004f. With 300 bytes of FFh the sum is 76579, and 76579 - 65536 =
    // 11043 = 2B23h.
    struct Case {
        const char* what;
        std::string frame, expected;
    } cases[] = {
        {"status request", FiscalFrame(0x20, "*"),
         "\x02\x20*\x03"
         "004f"},
        {"with ESC", FiscalFrame(0x20, "*", true),
         "\x02\x20\x1b*\x03"
         "006a"},
        {"a byte above 7Fh", FiscalFrame(0x20, "\xa1"),
         "\x02\x20\xa1\x03"
         "00c6"},
        {"answer, upper-case digits",
         FiscalFrame(0x20,
                     "*\x1c"
                     "0000\x1c"
                     "0600",
                     false, Digits::Upper),
         "\x02\x20*\x1c"
         "0000\x1c"
         "0600\x03"
         "020D"},
        {"sum above FFFFh", FiscalFrame(0x20, "*" + std::string(300, '\xff'), false, Digits::Upper),
         "\x02\x20*" + std::string(300, '\xff') +
             "\x03"
             "2B23"},
    };
    // Both sides go through Printable so that a mismatch shows its control bytes as numbers.
    for (const Case& c : cases) EXPECT_EQ(Printable(c.frame), Printable(c.expected)) << c.what;
    EXPECT_EQ(FrameChecksum("\x02\x20*\x03"), "004f");
    EXPECT_EQ(FrameChecksum("\x02\x20*\x03", Digits::Upper), "004F");
}

}  // namespace
