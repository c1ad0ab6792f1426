// Command files, the directory scan, the log and its rotation, and the DOS file services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fiscal/fiscal.h"
#include "fixture.h"
#include "scripted_port.h"
#include "spooler/answers.h"
#include "spooler/spooler.h"
#include "util/dosfile.h"

namespace {

const std::string Zero16 = "0000000000000000";
// The record of an answer with both status words clear, which is what the scripted controller
// gives when a test asks for nothing else.
const std::string GoodRecord = Zero16 + "|" + Zero16 + "\r\n";

using FilesTest = SpoolerTest;

// ---- Command files ----

TEST_F(FilesTest, CommandLinesAreTrimmedAndSentAsTheyAre) {
    PortOpened = true;  // first-use steps are covered elsewhere
    // Together with the flag and the handle, this makes slot 0 pass for an opened port, so the
    // commands seen by the controller are the lines of the file alone.
    Puertos[0].Abierto = 1;
    PortHandle = 0;
    // Blanks, tabs, form feeds and the CR are trimmed at both ends, and a line with nothing left
    // is passed over. The byte 1Ah ends the file as under DOS, so "E" is a complete last line
    // although no line feed follows it.
    WriteFile("venta.txt",
              "  *  \r\n"  // a status request between blanks
              "\r\n"       // nothing left: not sent
              "\t \f\r\n"
              "B\x1c"
              "Coca Cola 1 l\x1c"
              "1.0\x1c"
              "2.50\r\n"  // inner blanks and FS kept
              "E\x1a"
              "this follows the end of the file\r\n");
    // A temporary file left by an earlier run must not leak into this one's answers: the
    // comparison below allows three fresh records and nothing before them.
    WriteFile("TmpAns.Ans", "stale\r\n");
    WriteFile("venta.ans", "old answers\r\n");
    EXPECT_EQ(SendCommandFile("venta.txt"), 0);
    EXPECT_EQ(controller.commands, (std::vector<Bytes>{"*",
                                                       "B\x1c"
                                                       "Coca Cola 1 l\x1c"
                                                       "1.0\x1c"
                                                       "2.50",
                                                       "E"}));
    // No answer or command directory is set, so the name falls back to "./".
    EXPECT_EQ(AnswerFile, "./venta.ans");
    EXPECT_FALSE(std::filesystem::exists("venta.ans")) << "the old answer file is deleted first";
    EXPECT_EQ(ReadFile("TmpAns.Ans"), GoodRecord + GoodRecord + GoodRecord);
    EXPECT_TRUE(InOrder(LogMessages(), {"Enviando contenido de venta.txt", "Comando completado: *",
                                        "Comando completado: B|Coca Cola 1 l|1.0|2.50",
                                        "Archivo venta.txt finalizado"}));
}

TEST_F(FilesTest, LineTooLongForAFrameIsNotSentButAnswered) {
    // Longer than one frame and than one 511-character read: no piece of it goes out, and it
    // gets a record of its own so that records still match lines by order.
    SpoolerMode = true;
    PortOpened = true;
    Puertos[0].Abierto = 1;
    PortHandle = 0;
    // "a" leaves a receipt open (bit 12): the refusal cancels it.
    controller.fallback = [](const Bytes& text, unsigned char seq) {
        return Answer("0000", text == "a" ? "1000" : "0000")(text, seq);
    };
    WriteFile("lote",
              "a\n"
              "B" +
                  std::string(700, 'x') +
                  "\n"
                  "c\n");
    testing::internal::CaptureStdout();
    SendCommandFile("lote");
    std::string out = testing::internal::GetCapturedStdout();
    // The long line never appears. In its place come the cancelling and closing commands, and then
    // the file goes on with "c".
    EXPECT_EQ(controller.commands, (std::vector<Bytes>{"a",
                                                       "D\x1c \x1c"
                                                       "0.0\x1c"
                                                       "C\x1c"
                                                       "0",
                                                       "E", "J", "c"}));
    // The middle record was not sent by the controller. It carries fiscal word 0010, bit 4, the
    // bit for invalid field data, so a reader of the answers sees the refusal as it would see one
    // from the controller.
    EXPECT_EQ(ReadFile("TmpAns.Ans"),
              Zero16 + "|0001000000000000\r\n" + Zero16 + "|0000000000010000\r\n" + GoodRecord);
    EXPECT_NE(out.find("Comando demasiado largo (701 caracteres, máximo 492): no enviado"),
              std::string::npos);
    EXPECT_NE(out.find("Datos no validos en un campo"), std::string::npos);
}

// Command files keep their bytes; with -e utf-8 they are read as UTF-8 and sent in code page
// 437, and a line that is not well-formed UTF-8 or holds a character the code page lacks is
// refused in its place (a record, a log line naming it), never sent garbled.
TEST_F(FilesTest, CommandFilesReadAsUtf8GoOutInCodePage437) {
    SpoolerMode = true;  // a refusal does not end the run
    // Where a hex digit follows an escape the literal is split, as with "\xf1" before "a", which
    // would otherwise be read as one escape.
    const std::vector<std::string> lines = {
        "\xEF\xBB\xBF"
        "B\x1c"
        "Peña 1 kg",  // after a byte order mark
        "B\x1c"
        "5€",  // no euro sign in code page 437
        "B\x1c"
        "Pe\xf1"
        "a",  // Latin-1, not UTF-8
        "B\x1c"
        "\xC0\x80"
        "x",  // an overlong NUL
        "*",
    };
    std::string file;
    for (auto& l : lines) file += l + "\r\n";
    WriteFile("lote", file);
    // Bit 4 of the fiscal word, the same record a line too long for a frame gets.
    const std::string refused = Zero16 + "|0000000000010000\r\n";
    // Read as bytes, all five lines go out unchanged, byte order mark included. Read as UTF-8, the
    // mark is dropped, "ñ" becomes the single byte A4h and three lines are refused. No closing
    // commands follow these refusals, since no answer has reported an open document. There are
    // five records either way, one for each line.
    struct Case {
        bool utf8;
        std::vector<Bytes> sent;
        std::string records;
        std::vector<std::string> logged;
    } cases[] = {
        {false, lines, GoodRecord + GoodRecord + GoodRecord + GoodRecord + GoodRecord, {}},
        {true,
         {"B\x1c"
          "Pe\xa4"
          "a 1 kg",
          "*"},
         GoodRecord + refused + refused + refused + GoodRecord,
         {"Linea 2 de lote: tiene el caracter \"€\" (U+20AC), que el controlador no tiene: no "
          "enviada",
          "Linea 3 de lote: tiene bytes que no son UTF-8 (\\xF1): no enviada",
          "Linea 4 de lote: tiene bytes que no son UTF-8 (\\xC0\\x80): no enviada"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8 ? "utf-8" : "bytes");
        ResetController();
        PortOpened = true;
        Puertos[0].Abierto = 1;
        PortHandle = 0;
        // The messages are counted over the whole log, so each case starts a new one.
        std::filesystem::remove("spooler.log");
        CommandFilesUtf8 = c.utf8;
        testing::internal::CaptureStdout();
        SendCommandFile("lote");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(controller.commands, c.sent);
        // TmpAns.Ans is not removed between the cases: SendCommandFile starts it anew, so the
        // second case holds its own five records only.
        EXPECT_EQ(ReadFile("TmpAns.Ans"), c.records);
        auto log = LogMessages();
        for (const std::string& m : c.logged)
            EXPECT_EQ(std::count(log.begin(), log.end(), m), 1) << m;
    }
}

TEST_F(FilesTest, CommandFileThatCannotBeOpenedEndsWithStatus4) {
    testing::internal::CaptureStdout();
    // Status 4 ends the run, and the message is followed by the system's reason with the file
    // name.
    EXPECT_EQ(ExitOf([] { SendCommandFile("missing.txt"); }), 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error abriendo missing.txt\n"), std::string::npos);
    EXPECT_NE(out.find("missing.txt: No such file or directory"), std::string::npos);
}

TEST_F(FilesTest, CommandFileWhoseAnswerNameWindowsKeepsForADeviceIsNotSent) {
    // "aux.txt" would be answered in "aux.ans", which on Windows is the serial device AUX.
    WriteFile("aux.txt", "*\r\n");
    testing::internal::CaptureStdout();
    // The file exists and can be read. It is the name of its answer that stops it, before any
    // command is sent, with the same status as a file that cannot be opened.
    EXPECT_EQ(ExitOf([] { SendCommandFile("aux.txt"); }), 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No se envia aux.txt: su respuesta ./aux.ans tendria un nombre que Windows "
                       "reserva para un dispositivo"),
              std::string::npos)
        << out;
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_FALSE(std::filesystem::exists("aux.ans"));
}

TEST_F(FilesTest, EmptyCommandFileGetsAnEmptyAnswerFile) {
    // Both lines are empty once trimmed, so there is nothing to send and nothing to record.
    WriteFile("vacio.txt", " \r\n\r\n");
    WriteFile("vacio.ans", "old");
    SendCommandFile("vacio.txt");
    EXPECT_FALSE(std::filesystem::exists("vacio.ans")) << "the old answer is gone before sending";
    // This works because the temporary file is created even when no record is written. Whoever
    // waits for the answer file still gets one, with no content.
    EXPECT_EQ(PutAnswerInPlace(AnswerFile), 0);
    EXPECT_EQ(ReadFile("vacio.ans"), "");
    EXPECT_EQ(controller.opens, 0) << "a run that meets no command touches no port";
}

TEST_F(FilesTest, DirectoryScanTakesRegularVisibleFilesAndLowerCasesTheirNames) {
    ASSERT_EQ(mkdir("cmd", 0755), 0);
    // Only this name passes. "venta.ans.txt" shows that ".ans" rules a file out in the middle of
    // the name too, and "x.ANS" that letter case does not matter.
    WriteFile("cmd/VENTA.TXT", "*\n");
    WriteFile("cmd/venta.ans.txt", "*\n");
    WriteFile("cmd/x.ANS", "*\n");
    WriteFile("cmd/.oculto", "*\n");
    ASSERT_EQ(mkdir("cmd/sub", 0755), 0);
    // The link points to a file that is itself taken, yet it is passed over; following it would
    // send the same commands twice.
    ASSERT_EQ(symlink("VENTA.TXT", "cmd/enlace"), 0);
    std::vector<std::pair<std::string, std::string>> found;
    std::string lower, real;
    // The first call opens the scan and the second kind continues it. Both give the lower-case
    // name and the real one, which is needed to open the file where letter case counts.
    for (bool more = FirstCommandFile("cmd", &lower, &real); more;
         more = NextCommandFile(&lower, &real))
        found.emplace_back(lower, real);
    EXPECT_EQ(found,
              (std::vector<std::pair<std::string, std::string>>{{"venta.txt", "VENTA.TXT"}}));
    // A directory that cannot be read looks like an empty one to the caller.
    EXPECT_FALSE(FirstCommandFile("no-such-dir", &lower, &real));
}

TEST_F(FilesTest, DirectoryScanPassesOverTheSpoolersOwnLog) {
    // Spooler mode run with the command directory as its working directory: its own log and the
    // rotated one are neither sent to the controller nor deleted.
    ASSERT_EQ(mkdir("cmd", 0755), 0);
    WriteFile("cmd/spooler.log", "01/01-00:00:00: **START SPOOLER**\r\n");
    WriteFile("cmd/spooler.l_g", "01/01-00:00:00: **START SPOOLER**\r\n");
    WriteFile("cmd/venta.txt", "*\n");
    const std::string saved = LogFileName;
    // The log is named by its path, so the scan has to recognize it, and the rotated name derived
    // from it, inside the scanned directory.
    LogFileName = "cmd/spooler.log";
    std::vector<std::string> found;
    std::string lower, real;
    for (bool more = FirstCommandFile("cmd", &lower, &real); more;
         more = NextCommandFile(&lower, &real))
        found.push_back(real);
    // Restored before the checks, so that later log lines go to the usual file again.
    LogFileName = saved;
    EXPECT_EQ(found, std::vector<std::string>{"venta.txt"});
}

TEST_F(FilesTest, RenamesNeverReplace) {
    WriteFile("TmpAns.Ans", "new");
    WriteFile("target.ans", "old");
    // On refusal both files keep their content, so no answer is lost and the call can be repeated
    // under a free name, as it is below.
    EXPECT_EQ(PutAnswerInPlace("target.ans"), -1);
    EXPECT_EQ(ReadFile("target.ans"), "old");
    EXPECT_EQ(ReadFile("TmpAns.Ans"), "new");
    EXPECT_EQ(PutAnswerInPlace("other.ans"), 0);
    EXPECT_EQ(ReadFile("other.ans"), "new");
    EXPECT_FALSE(std::filesystem::exists("TmpAns.Ans"));
    // A failed rename leaves the system's reason in errno for the caller.
    EXPECT_EQ(os::RenameNoReplace("missing", "x"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(FilesTest, AnswerDirectoryOnAnotherFileSystem) {
    // A rename cannot cross file systems: the answer is copied, synced and linked into place.
    struct stat here, shm;
    // The device numbers tell whether the two directories lie on different file systems. If they
    // do not, a plain rename would do and the copying path would not be tested.
    if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char tmpl[] = "/dev/shm/spooler-answers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string other = tmpl;
    WriteFile("TmpAns.Ans", GoodRecord);
    WriteFile(other + "/taken.ans", "old");
    // The rule against replacing holds for the copying path too, and the source stays in place
    // when it fails.
    EXPECT_EQ(PutAnswerInPlace(other + "/taken.ans"), -1);
    EXPECT_EQ(ReadFile(other + "/taken.ans"), "old");
    EXPECT_EQ(ReadFile("TmpAns.Ans"), GoodRecord);
    EXPECT_EQ(PutAnswerInPlace(other + "/venta.ans"), 0);
    EXPECT_EQ(ReadFile(other + "/venta.ans"), GoodRecord);
    EXPECT_FALSE(std::filesystem::exists("TmpAns.Ans"));
    // The copy is made under the final name plus ".part", so a half-written answer never bears the
    // final name. That interim file must be gone after success and failure alike.
    EXPECT_FALSE(std::filesystem::exists(other + "/taken.ans.part"));
    EXPECT_FALSE(std::filesystem::exists(other + "/venta.ans.part"));
    // This directory lies outside the test's own working directory, so the test removes it itself.
    std::filesystem::remove_all(other);
}

// ---- DOS text files ----

TEST(DosFileTest, TextWrittenWithCrLf) {
    char path[] = "/tmp/dosfile-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string big(3000, 'x');
    big += "\n\n";
    // Each line feed gets a CR in front without a look at what precedes it, so "b\r\n" is written
    // as "b\r\r\n". Text that already has CR LF must not be passed in.
    ASSERT_EQ(os::WriteText(fd, "a\nb\r\n", 5), 0);
    ASSERT_EQ(os::WriteText(fd, big.data(), big.size()), 0);
    close(fd);
    EXPECT_EQ(ReadFile(path), "a\r\nb\r\r\n" + std::string(3000, 'x') + "\r\n\r\n");
    unlink(path);
}

TEST(DosFileTest, TextReadAsADosStream) {
    char path[] = "/tmp/dosfile-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A CR LF pair straddling the reader's 4096-byte buffer still reads as one LF.
    std::string text =
        std::string(4095, 'y') + "\r\n" + "lone\rcr\n" + "last" + "\x1a" + "hidden\n";
    // Written raw, so that the bytes on the disk are exactly those of the text and the reader
    // alone does the translating.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    os::TextReader reader;
    ASSERT_TRUE(reader.Open(path));
    std::string all;
    char piece[512];
    int pieces = 0;
    // A read stops after a line feed, which it keeps, or when the piece is full at 511 characters
    // and the terminating zero. A long line therefore comes in several pieces.
    while (reader.ReadLine(piece, sizeof piece)) {
        EXPECT_LE(strlen(piece), 511u);
        all += piece;
        ++pieces;
    }
    // Only a CR directly before a line feed is dropped; the lone one stays. Byte 1Ah ends the
    // text, so nothing of "hidden" is read.
    EXPECT_EQ(all, std::string(4095, 'y') + "\n" + "lone\rcr\n" + "last");
    EXPECT_EQ(pieces, 9 + 1 + 1);  // 4096 characters in pieces of 511, then two lines
    // Going back must also undo the end-of-file state that the loop has just reached.
    reader.Rewind();
    // A size of 4 leaves room for three characters and the zero.
    ASSERT_TRUE(reader.ReadLine(piece, 4));
    EXPECT_STREQ(piece, "yyy");
    unlink(path);
    EXPECT_FALSE(reader.Open("/nonexistent/file"));
}

// ---- The log ----

TEST_F(FilesTest, LogLinesKeepTheirTextWhole) {
    // FISdebug writes to the log only while this is set, which is why "dropped" is missing from
    // the expected lines.
    TraceProtocol = true;
    LogMessage(0, "Comando completado: %s", "a|b");
    // The finished text must not serve as a format a second time, or "% o" in it would be taken
    // for a conversion.
    FISdebug(1, "Vino la respuesta <%s>; Mando ACK", "50% off");    // a "%" in the text
    LogMessage(0, "Controlador detectado a %ld baudios\n", 9600L);  // ends with a line feed
    std::string longText(700, 'z');
    LogMessage(0, "%s", longText.c_str());  // longer than 511
    TraceProtocol = false;
    FISdebug(1, "Envio el comando: %s", "dropped");
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"Comando completado: a|b",
                                        "Vino la respuesta <50% off>; Mando ACK",
                                        "Controlador detectado a 9600 baudios\n", longText}));
    std::string raw = ReadFile("spooler.log");
    // The message's own line feed and the one that ends the log line are both written as CR LF,
    // which leaves an empty line in the file.
    EXPECT_NE(raw.find("baudios\r\n\r\n"), std::string::npos);
}

TEST_F(FilesTest, LogRotatesOnceItHasReachedItsLimit) {
    // The second letter of the extension becomes an underscore; a name without an extension gets
    // one at its end.
    struct Case {
        const char* name;
        const char* rotated;
    } cases[] = {
        {"spooler.log", "spooler.l_g"},
        {"x.txt", "x.t_t"},
        {"logs/a", "logs/a_"},
    };
    ASSERT_EQ(mkdir("logs", 0755), 0);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogFileName = c.name;
        // One byte below the limit. The size is checked before writing, so "una" still goes into
        // this file and takes it to 499,999 + 16 + 3 + 2 = 500,020 bytes. "dos" then finds the
        // limit reached.
        WriteFile(c.name, std::string(499999, 'o'));
        WriteFile(c.rotated, "an older generation");
        LogMessage(0, "una");  // 499,999 bytes: appended
        EXPECT_GT(std::filesystem::file_size(c.name), 500000u);
        EXPECT_EQ(ReadFile(c.rotated), "an older generation");
        LogMessage(0, "dos");  // the limit is reached: rotated first
        // Unlike an answer file, the rotated log is replaced: the older generation is gone and
        // only one is kept.
        std::string old = ReadFile(c.rotated);
        EXPECT_EQ(old.substr(0, 499999), std::string(499999, 'o'));
        EXPECT_NE(old.find("una\r\n"), std::string::npos);
        EXPECT_EQ(LogMessages(c.name), (std::vector<std::string>{"dos"}));
    }
    EXPECT_EQ(RotatedLogName("a"), "a_");
    EXPECT_EQ(RotatedLogName("spooler.log"), "spooler.l_g");
}

TEST_F(FilesTest, LogThatCannotBeOpenedDropsTheLineAndItsEcho) {
    LogFileName = "no-such-dir/spooler.log";
    testing::internal::CaptureStdout();
    // The first argument asks for the message to be shown as well. The echo depends on the log
    // being open, so nothing is shown and the caller gets a negative value.
    EXPECT_LT(LogMessage(1, "nadie lo ve"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
