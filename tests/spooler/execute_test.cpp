// Command execution against a scripted controller: first-use steps, judging, records, waits,
// unrecoverable answers in each mode, communication failures, keep-alive notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fiscal/fiscal.h"
#include "fixture.h"
#include "scripted_port.h"
#include "spooler/answers.h"
#include "spooler/spooler.h"

namespace {

// The pieces are split because a hex escape swallows every hex digit after it: written in one
// literal, the "0" or the "C" behind \x1c would become part of the escape. The same split recurs
// in the answers and commands below.
const Bytes CancelPayment =
    "D\x1c \x1c"
    "0.0\x1c"
    "C\x1c"
    "0";
// The status word 0000 as a record shows it, one binary digit for each of its 16 bits.
const std::string Zero16 = "0000000000000000";

using ExecuteTest = SpoolerTest;

// ---- Pure helpers ----

TEST(HexWordTest, ValuesOfFourCharacters) {
    // Both letter cases count as digits. A missing character weighs as a zero digit in its own
    // place, so "12" is read as 1, 2, 0, 0 and gives 0x1200, not 0x12.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"0000", 0},
        {"00FF", 0xFF},
        {"ffff", 0xFFFF},
        {"1234", 0x1234},
        {"A1B2", 0xA1B2},
        {"0024\x1c"
         "0000",
         0x24},          // only four characters are read
        {"12", 0x1200},  // a short text counts as ended by zeros, never read past
        {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(HexWord(c.text), c.value) << c.text;
}

TEST(StatusBitsTest, MostSignificantBitFirst) {
    // 0x0024 has bits 2 and 5 set, so its ones stand third and sixth from the right. That case and
    // 0x00FB would fail if the order were reversed, while 0x8001 reads the same both ways and only
    // pins the two ends.
    struct Case {
        unsigned value;
        const char* bits;
    } cases[] = {
        {0x0000, "0000000000000000"}, {0x0024, "0000000000100100"}, {0x8001, "1000000000000001"},
        {0xFFFF, "1111111111111111"}, {0x00FB, "0000000011111011"},
    };
    char text[20];
    // Filled with a visible character so that the first case fails if no terminating zero is
    // written after the 16 digits.
    memset(text, 'x', sizeof text);
    for (auto& c : cases) {
        StatusBits(c.value, text);
        EXPECT_STREQ(text, c.bits);
    }
}

TEST_F(ExecuteTest, AnswerFileNames) {
    // The answer directory wins over the command directory, and with neither the name starts with
    // "./". Only the last extension gives way to ".ans", so "a.b.txt" becomes "a.b.ans", and a
    // bare trailing dot is replaced in the same way.
    struct Case {
        const char* path;
        const char* answerDir;
        const char* commandDir;
        const char* name;
    } cases[] = {
        {"/spool/in/venta1.txt", "/spool/out", nullptr, "/spool/out/venta1.ans"},
        {"lote", nullptr, nullptr, "./lote.ans"},
        {"d/cmd.dir/x", nullptr, "d/cmd.dir",
         "d/cmd.dir/x.ans"},  // a dot in the directory is no extension
        {"in/a.b.txt", nullptr, "cmd", "cmd/a.b.ans"},
        {"venta.", "out", "cmd", "out/venta.ans"},
        {"venta.txt", nullptr, nullptr, "./venta.ans"},
    };
    for (auto& c : cases) {
        AnswerDir = c.answerDir;
        CommandDir = c.commandDir;
        EXPECT_EQ(AnswerFileName(c.path), c.name) << c.path;
    }
}

// ---- Judging ----

TEST_F(ExecuteTest, JudgeAnswerVerdictsAndMessages) {
    // Verdict 0 lets the run go on, -1 is a printer condition and -2 an unrecoverable fiscal
    // answer. A printer word shows one message, for its highest judged bit, but a fiscal word
    // shows one for each judged bit from the highest down: 0088 has bits 7 and 3 and gives two.
    // Fiscal bits such as 2, 8 and 15 leave the verdict at 0.
    struct Case {
        const char* answer;
        int verdict;
        std::vector<std::string> shown;
    } cases[] = {
        {"0000\x1c"
         "0000",
         0,
         {}},
        {"0000\x1c"
         "0004",
         0,
         {}},
        {"0000\x1c"
         "8100",
         0,
         {}},
        {"0024\x1c"
         "0000",
         -1,
         {"Fatal Papel de Tickets"}},  // bits 2 and 5: the highest only
        {"0108\x1c"
         "0001",
         -1,
         {"Tapa de Slip Abierta"}},  // printer first, fiscal unjudged
        {"0000\x1c"
         "0001",
         -2,
         {"Error no recuperable en impresion:", "Error en memoria fiscal"}},
        {"0000\x1c"
         "0088",
         -2,
         {"Error no recuperable en impresion:", "Memoria fiscal llena", "Comando desconocido"}},
        {"0003\x1c"
         "0000",
         0,
         {}},           // printer bits without a message
        {"00", 0, {}},  // shorter than its status words
    };
    for (auto& c : cases) {
        // The flag outlives a call. Left set by a case with a printer condition, it would make the
        // next answer with a clean printer word announce that the printer works again, which is no
        // part of that case.
        PrinterTrouble = false;
        // Each case is copied into a writable buffer, which also allows the check below that
        // judging leaves the text as it was.
        char answer[500];
        snprintf(answer, sizeof answer, "%s", c.answer);
        testing::internal::CaptureStdout();
        EXPECT_EQ(JudgeAnswer(answer), c.verdict) << c.answer;
        std::string out = testing::internal::GetCapturedStdout();
        std::string expected;
        for (auto& m : c.shown) expected += m + "\n";
        // Each shown line is a log line: time stamp, then the message.
        std::string got;
        // The stamp has a fixed width of 16 characters, as in "01/01-00:00:00: ", so the message
        // starts at pos + 16. The walk relies on every shown line ending with a line feed.
        for (size_t pos = 0; pos < out.size();) {
            size_t end = out.find('\n', pos);
            got += out.substr(pos + 16, end - pos - 16) + "\n";
            pos = end + 1;
        }
        EXPECT_EQ(got, expected) << c.answer;
        EXPECT_STREQ(answer, c.answer) << "the answer is judged unchanged";
    }
    // Answers with verdict 0 are logged with their raw separator. An answer that reports a printer
    // condition gets no such line, since the command is still waiting for its real answer.
    std::vector<std::string> log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"Respuesta: 0000\x1c"
                              "0000",
                              "Respuesta: 0000\x1c"
                              "0004"}));
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Respuesta: 0024\x1c"
                         "0000"),
              0)
        << "a printer condition is not an answer";
}

// Bit 5 in the first answer raises the flag. The next answer with a clear printer word announces
// the recovery and lowers the flag, so the third finds nothing to announce and the count stays at
// 1.
TEST_F(ExecuteTest, PrinterConditionClearedIsAnnouncedOnce) {
    char bad[] =
        "0020\x1c"
        "0000";
    char good[] =
        "0000\x1c"
        "0000";
    EXPECT_EQ(JudgeAnswer(bad), -1);
    EXPECT_TRUE(PrinterTrouble);
    EXPECT_EQ(JudgeAnswer(good), 0);
    EXPECT_EQ(JudgeAnswer(good), 0);
    std::vector<std::string> log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Impresor Funcionando Correctamente"), 1);
}

// ---- Records ----

TEST_F(ExecuteTest, RecordFormats) {
    // A record is the optional command code, both status words in binary and then the fields as
    // they came, with "|" for each separator and CR LF at the end. A trailing separator leaves an
    // empty last field, so "8004" followed by one ends in "1000000000000100|". An answer too short
    // for its status words is recorded as two zero words, without its text.
    struct Case {
        const char* answer;
        bool keepCode;
        char code;
        const char* record;
    } cases[] = {
        {"0000\x1c"
         "0000",
         false, '*', "0000000000000000|0000000000000000\r\n"},
        {"0000\x1c"
         "0000",
         true, '*', "*|0000000000000000|0000000000000000\r\n"},
        {"0000\x1c"
         "0000\x1c"
         "1234\x1c"
         "56",
         false, 'B', "0000000000000000|0000000000000000|1234|56\r\n"},
        {"0000\x1c"
         "0000\x1c"
         "1234\x1c"
         "56",
         true, 'B', "B|0000000000000000|0000000000000000|1234|56\r\n"},
        {"0024\x1c"
         "8004\x1c",
         false, 'E', "0000000000100100|1000000000000100|\r\n"},
        {"00", false, 'E', "0000000000000000|0000000000000000\r\n"},
    };
    // Records are appended to one file, so the expected text grows with each case and the whole
    // file is compared. This also shows that earlier records stay untouched.
    std::string expected;
    for (auto& c : cases) {
        char answer[500];
        snprintf(answer, sizeof answer, "%s", c.answer);
        KeepCommandCode = c.keepCode;
        CommandCode = c.code;
        // Cleared so that the case with printer word 0024 does not carry its condition into the
        // one after it.
        PrinterTrouble = false;
        JudgeAnswer(answer);
        EXPECT_EQ(AppendAnswerRecord(answer), 0);
        expected += c.record;
        EXPECT_EQ(ReadFile("TmpAns.Ans"), expected) << c.answer;
    }
}

TEST_F(ExecuteTest, LongestAnswerRecordIsWrittenWhole) {
    char answer[500];
    // Two words of 4, two separators and 489 digits make 499 characters, which with the
    // terminating zero fill the 500-byte buffer exactly. The record is longer than its answer,
    // because each word grows from 4 to 16 digits: 2 + 16 + 1 + 16 + 1 + 489 + 2 = 527 characters.
    std::string text =
        "0000\x1c"
        "0000\x1c" +
        std::string(489, '7');
    snprintf(answer, sizeof answer, "%s", text.c_str());
    KeepCommandCode = true;
    CommandCode = 'b';
    JudgeAnswer(answer);
    AppendAnswerRecord(answer);
    EXPECT_EQ(ReadFile("TmpAns.Ans"),
              "b|" + Zero16 + "|" + Zero16 + "|" + std::string(489, '7') + "\r\n");
}

TEST_F(ExecuteTest, AnswerFileThatCannotBeCreatedEndsWithStatus3) {
    // Opening a directory for writing fails whatever rights the user running the tests has, which
    // a read-only file would not guarantee.
    ASSERT_TRUE(std::filesystem::create_directory("TmpAns.Ans"));  // a directory in its place
    // The message names the final answer file, although the file that fails to open is the
    // temporary TmpAns.Ans.
    AnswerFile = "./lote.ans";
    char answer[] =
        "0000\x1c"
        "0000";
    testing::internal::CaptureStdout();
    // ExitOf turns the end of the run into a value, so the checks after it still run. It gives -1
    // when the code returns normally.
    EXPECT_EQ(ExitOf([&] { AppendAnswerRecord(answer); }), 3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "No pude abrir archivo de respuestas [./lote.ans]"),
              std::string::npos);
}

// ---- ExecuteCommand ----

TEST_F(ExecuteTest, FirstUseStepsThenTheCommand) {
    char first[] = "a";
    char second[] =
        "b\x1c"
        "1";
    ExecuteCommand(first);
    ExecuteCommand(second);
    // The two status requests, the cancelling and the closing commands go out once, before the
    // first command. The second command finds the port in use and is sent alone.
    EXPECT_EQ(controller.commands, (std::vector<Bytes>{"*", "*", CancelPayment, "E", "J", "a",
                                                       "b\x1c"
                                                       "1"}));
    EXPECT_EQ(controller.opens, 1);
    // Two records, not seven: the answers to the first-use steps are not recorded.
    EXPECT_EQ(ReadFile("TmpAns.Ans"),
              Zero16 + "|" + Zero16 + "\r\n" + Zero16 + "|" + Zero16 + "\r\n");
    // Commands are logged with "|" in place of the separator, answers with the separator itself,
    // so the two kinds of line have to be matched differently.
    std::vector<std::string> log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"A abrir COM1", "Comando completado: a",
                              "Respuesta: 0000\x1c"
                              "0000",
                              "Comando completado: b|1"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "A abrir COM1"), 1);
}

TEST_F(ExecuteTest, SingleCommandModeSkipsTheDocumentClosing) {
    // Two of the three status requests are the first-use steps, and the third is the command
    // itself. CancelPayment, "E" and "J" must not appear in this mode.
    SingleCommandMode = true;
    char command[] = "*\r\njunk";  // cut at its first line end
    ExecuteCommand(command);
    EXPECT_EQ(controller.commands, (std::vector<Bytes>{"*", "*", "*"}));
}

TEST_F(ExecuteTest, RequestedSpeedIsSetAfterOpening) {
    // The scripted controller notes each speed that is set, so one entry means the speed was set
    // once and not repeated for the first-use steps.
    RequestedBaud = 19200;
    char command[] = "*";
    ExecuteCommand(command);
    EXPECT_EQ(controller.speeds, (std::vector<long>{19200}));
}

TEST_F(ExecuteTest, SpeedSearchFindsTheControllerAndSetsItAgain) {
    SearchAllSpeeds = true;
    // The controller answers at this speed only. The search climbs through 1200 and 2400 without
    // an answer, finds it at 4800 and then sets 4800 once more, hence the repeated last entry
    // below.
    controller.answerBaud = 4800;
    char command[] = "*";
    testing::internal::CaptureStdout();
    ExecuteCommand(command);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Controlador detectado a 4800 baudios\n"), std::string::npos);
    EXPECT_EQ(controller.speeds, (std::vector<long>{1200, 2400, 4800, 4800}));
    // The speed found is kept as the requested one.
    EXPECT_EQ(RequestedBaud, 4800);
    // The number of tries must stand at 3 when the search is over, since a normal exchange counts
    // on it before it gives up.
    EXPECT_EQ(CommandRetries, 3);
}

TEST_F(ExecuteTest, SpeedSearchWithoutControllerEndsWithStatus1) {
    SearchAllSpeeds = true;
    // A speed below the first one tried, so every step of the search goes unanswered and the run
    // ends.
    controller.answerBaud = 300;
    char command[] = "*";
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExitOf([&] { ExecuteCommand(command); }), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "No se ha detectado al controlador a ninguna velocidad posible\n"),
              std::string::npos);
}

TEST_F(ExecuteTest, PortThatCannotBeOpenedEndsWithStatus5AndItsReason) {
    // The port's own error text is logged after the general message, so the log gives the system's
    // reason next to the DOS name of the port, here COM3 from PortNumber.
    controller.openFails = true;
    PortNumber = 3;
    char command[] = "*";
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExitOf([&] { ExecuteCommand(command); }), 5);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(InOrder(LogMessages(), {"A abrir COM3", "No pude abrir COM3",
                                        "/dev/ttyS0: No such file or directory"}));
    // The run ends before the first-use steps, so not even a status request is sent.
    EXPECT_TRUE(controller.commands.empty());
}

TEST_F(ExecuteTest, PrinterConditionIsWaitedOutWithStatusRequests) {
    // With the code kept, the record can show that it belongs to "B", although the answer in it
    // came from a status request.
    KeepCommandCode = true;
    SingleCommandMode = true;
    // One answer is used up for each transmission. The two for first use come first, then the
    // command meets 0020 and three status requests get 0020, 0008 and finally 0000. The fiscal bit
    // in the fifth answer would be unrecoverable by itself, but it is not judged while the printer
    // word reports a condition.
    controller.script = {Answer(),
                         Answer(),        // first use
                         Answer("0020"),  // the command meets no paper
                         Answer("0020"),
                         Answer("0008", "0001"),  // still waiting
                         Answer("0000", "0000",
                                "\x1c"
                                "77")};  // cleared
    char command[] =
        "B\x1c"
        "x";
    testing::internal::CaptureStdout();
    ExecuteCommand(command);
    std::string out = testing::internal::GetCapturedStdout();
    // The command goes out once. After the condition only status requests follow, because sending
    // it again could print it twice.
    EXPECT_EQ(controller.commands, (std::vector<Bytes>{"*", "*",
                                                       "B\x1c"
                                                       "x",
                                                       "*", "*", "*"}));
    // The record is the answer to the last status request, under the command's code.
    EXPECT_EQ(ReadFile("TmpAns.Ans"), "B|" + Zero16 + "|" + Zero16 + "|77\r\n");
    // A condition is logged when it starts (or changes), not at every status request.
    auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"Comando completado: B|x", "Fatal Papel de Tickets",
                              "Esperando que se solucione el error...", "Impresora OffLine",
                              "Impresor Funcionando Correctamente"}));
    // Two answers carried 0020, but the second repeats the condition already logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Fatal Papel de Tickets"), 1);
    EXPECT_EQ(out.find("Esperando que se solucione"), std::string::npos) << "logged, not shown";
}

TEST_F(ExecuteTest, PrinterStatusRequestIsAnsweredByItsOwnKind) {
    // The answer to A1h always carries that code; it is the answer, not a failure to resend.
    controller.script = {Answer(),
                         Answer(),
                         Answer(),
                         Answer(),
                         Answer(),
                         Answer("0000", "0000",
                                "\x1c"
                                "1")};
    char command[] = "\xA1";
    ExecuteCommand(command);
    // Five first-use commands and the request itself: a seventh would mean that its answer was
    // taken for a failure and the request was sent again.
    EXPECT_EQ(controller.commands.size(), 6u);
    EXPECT_EQ(ReadFile("TmpAns.Ans"), Zero16 + "|" + Zero16 + "|1\r\n");
}

TEST_F(ExecuteTest, UnrecoverableAnswerInEachMode) {
    // In single command mode the run ends at once. With a command file the open document is
    // cancelled and closed before the run ends with the same status. In spooler mode the closing
    // is followed by the next line of the file, "a".
    struct Case {
        const char* mode;
        int status;               // -1: goes on
        std::vector<Bytes> wire;  // after the first-use steps
    } cases[] = {
        {"single",
         6,
         {
             "X",
         }},
        {"file", 6, {"X", CancelPayment, "E", "J"}},
        {"spooler", -1, {"X", CancelPayment, "E", "J", "a"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ResetController();
        // Marks the port as unused, so each mode goes through the first-use steps again and the
        // script lines up with them.
        PortOpened = false;
        // File mode is the case in which neither flag is set.
        SingleCommandMode = strcmp(c.mode, "single") == 0;
        SpoolerMode = strcmp(c.mode, "spooler") == 0;
        std::string answerFile = SingleCommandMode ? "respuesta.ans" : "./lote.ans";
        WriteFile("lote", "X\na\n");
        // The first-use steps take two answers in single command mode and five otherwise. The same
        // number is cut off the front of the sent commands below.
        int firstUse = SingleCommandMode ? 2 : 5;
        for (int i = 0; i < firstUse; ++i) controller.script.push_back(Answer());
        // Refused while a ticket is open (bit 13): the closing follows, but in single mode.
        controller.script.push_back(Answer("0000", "2008"));
        testing::internal::CaptureStdout();
        // Only SendCommandFile derives the answer name from the path, so the branch that executes
        // a single command has to set AnswerFile by hand.
        int status = ExitOf([&] {
            if (SingleCommandMode) {
                AnswerFile = answerFile;
                char command[] = "X";
                ExecuteCommand(command);
            } else {
                SendCommandFile("lote");
            }
        });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        // What follows the first-use steps. The closing commands and "a" have no answers in the
        // script and get the controller's normal one.
        std::vector<Bytes> sent(controller.commands.begin() + firstUse, controller.commands.end());
        EXPECT_EQ(sent, c.wire);
        EXPECT_NE(out.find("Error no recuperable en impresion:"), std::string::npos);
        EXPECT_NE(out.find("Comando desconocido"), std::string::npos);
        // 0x2008 in binary, bits 13 and 3. Bit 3 makes the answer unrecoverable and gives the
        // message "Comando desconocido".
        std::string unrecoverable = Zero16 + "|0010000000001000\r\n";
        if (c.status == 6) {
            EXPECT_EQ(ReadFile(answerFile), unrecoverable) << "the answer file is put in place";
            EXPECT_FALSE(std::filesystem::exists("TmpAns.Ans"));
        } else {
            // In spooler mode the run has not ended, so the records stay in the temporary file:
            // the refused command first, then the good answer to "a".
            EXPECT_EQ(ReadFile("TmpAns.Ans"), unrecoverable + Zero16 + "|" + Zero16 + "\r\n");
        }
        // Each mode must start without the files of the one before, or the checks on existence and
        // content would not speak for that mode alone.
        std::filesystem::remove(answerFile);
        std::filesystem::remove("TmpAns.Ans");
    }
}

TEST_F(ExecuteTest, CommunicationFailuresThenOk) {
    controller.script = {Answer(), Answer(), Answer(), Answer(), Answer()};
    // An exchange fails after three unanswered tries, so nine silences make three failed
    // exchanges. The tenth try of the command is answered.
    for (int i = 0; i < 3 * 3; ++i)
        controller.script.push_back(Silent());  // three failed exchanges
    controller.script.push_back(Answer());
    char command[] = "a";
    testing::internal::CaptureStdout();
    ExecuteCommand(command);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> log = LogMessages();
    // One message for each failed exchange, not for each try, and a single notice when the line
    // answers again.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Error de comunicaciones con la impresora"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Comunicaciones OK"), 1);
    EXPECT_TRUE(InOrder(log, {"Error de comunicaciones con la impresora", "Comunicaciones OK",
                              "Comando completado: a"}));
    EXPECT_NE(out.find("Comunicaciones OK"), std::string::npos);
    EXPECT_EQ(ReadFile("TmpAns.Ans"), Zero16 + "|" + Zero16 + "\r\n");
}

TEST_F(ExecuteTest, CommunicationFailureInSingleCommandModeEndsWithStatus2) {
    SingleCommandMode = true;
    // The first two answers serve the first-use steps, and the three silences make one failed
    // exchange. Outside this mode the command would be tried again, but here the first failure
    // ends the run.
    controller.script = {Answer(), Answer(), Silent(), Silent(), Silent()};
    char command[] = "a";
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExitOf([&] { ExecuteCommand(command); }), 2);
    testing::internal::GetCapturedStdout();
    // Without an answer there is nothing to record, so neither the temporary nor the final file
    // may appear.
    EXPECT_FALSE(std::filesystem::exists("TmpAns.Ans"));
    EXPECT_FALSE(std::filesystem::exists("respuesta.ans"));
}

// What the executor tells whoever watches it: each journal step once it is on the disk, the line
// failing and answering again, printer conditions and warnings as they change, and every answer
// as its record is written, with its status words and fields; an unrecoverable one after the
// closing of documents that follows it.
TEST_F(ExecuteTest, ObserverHearsTheStepsTheLineConditionsAndEveryAnswerJudged) {
    // Everything heard goes into one list, so the order between different kinds of event can be
    // checked, not just their number.
    struct Events : ObserverRelay {
        std::vector<std::string> seen;
        std::vector<RecordedAnswer> answers;
        // The line counts as answering from the start, so a first report of that state adds
        // nothing to the list.
        std::string condition, line = "answers";
        void Journaled(char step, int record) override {
            seen.push_back(std::string("step ") + step + std::to_string(record));
        }
        // The same state may be reported again and again; only a change is noted. Conditions are
        // treated alike, with an empty text meaning that the condition is over.
        void LineState(bool failing, const std::string& why) override {
            std::string now = failing ? "fails: " + why : "answers";
            if (now != line) seen.push_back("line " + now);
            line = now;
        }
        void Condition(const std::string& text) override {
            if (text != condition) seen.push_back("condition: " + text);
            condition = text;
        }
        // Noted at every call without comparing, so the expected list also proves that warnings
        // are reported only when they change. An empty list gives a bare "warnings:".
        void Warnings(const std::vector<std::string>& warnings) override {
            std::string text = "warnings:";
            for (const std::string& w : warnings) text += " " + w;
            seen.push_back(text);
        }
        void Recorded(const RecordedAnswer& answer) override {
            seen.push_back("record " + std::to_string(answer.record));
            answers.push_back(answer);
        }
    } events;
    NewParts(&events);
    SpoolerMode = true;  // a refusal does not end the run
    // "b" uses five of these answers: three silences for the failed exchange, 0020 when it is sent
    // again and a clear answer to the status request that ends the wait. "X" is refused with
    // 0x3008, bits 13, 12 and 3, and its closing takes three more.
    controller.script = {Answer(),
                         Answer(),
                         Answer(),
                         Answer(),
                         Answer(),  // first use
                         Answer("0000", "0100",
                                "\x1c"
                                "12\x1c"
                                "34"),  // a: two fields, the fiscal memory almost full
                         Silent(),
                         Silent(),
                         Silent(),                // b: one exchange fails,
                         Answer("0020"),          // then no paper,
                         Answer(),                // paper again
                         Answer("0000", "3008"),  // X: refused in a ticket
                         Answer(),
                         Answer(),
                         Answer(),   // the closing
                         Answer()};  // c
    WriteFile("lote", "a\nb\nX\nc\n");
    testing::internal::CaptureStdout();
    RunFileMode("lote", false);
    testing::internal::GetCapturedStdout();
    // The answer to "b" no longer carries the warning of "a", so an empty warning list comes
    // before its printer condition. For "X", step C3 stands before record 3: the observer gets
    // that answer only when the closing is done. The last step comes after all four records.
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{
                  "step F0", "step E1", "warnings: Memoria fiscal casi llena", "record 1",
                  "step E2", "line fails: Error de comunicaciones con la impresora", "line answers",
                  "warnings:", "condition: Fatal Papel de Tickets", "step W2", "condition: ",
                  "record 2", "step E3", "step C3", "record 3", "step E4", "record 4", "step L0"}));
    // An assertion, because the loop below indexes four answers and must not run on fewer.
    ASSERT_EQ(events.answers.size(), 4u);
    // The unrecoverable flag decides three checks below: the flag itself, whether documents were
    // closed and whether there are reasons. Only "X" sets it.
    struct Expected {
        char code;
        unsigned fiscal;
        std::vector<std::string> fields;
        std::string line;
        bool unrecoverable;
    } expected[] = {
        {'a', 0x0100, {"12", "34"}, Zero16 + "|0000000100000000|12|34", false},
        {'b', 0x0000, {}, Zero16 + "|" + Zero16, false},  // the answer that ended the wait
        {'X', 0x3008, {}, Zero16 + "|0011000000001000", true},
        {'c', 0x0000, {}, Zero16 + "|" + Zero16, false},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const RecordedAnswer& a = events.answers[i];
        EXPECT_EQ(a.record, static_cast<int>(i) + 1);
        EXPECT_EQ(a.code, expected[i].code);
        // Zero for "b" too, although its first answer was 0020: what reaches the observer is the
        // answer that ended the wait.
        EXPECT_EQ(a.printer, 0u);
        EXPECT_EQ(a.fiscal, expected[i].fiscal);
        EXPECT_EQ(a.fields, expected[i].fields);
        EXPECT_EQ(a.line, expected[i].line);
        EXPECT_EQ(a.unrecoverable, expected[i].unrecoverable);
        EXPECT_EQ(a.documentsClosed, expected[i].unrecoverable);
        EXPECT_EQ(a.reasons, expected[i].unrecoverable
                                 ? std::vector<std::string>{"Comando desconocido"}
                                 : std::vector<std::string>{});
    }
    // The observer's line and the line in the file are the same text, the file adding only CR LF.
    EXPECT_EQ(ReadFile("lote.ans"), events.answers[0].line + "\r\n" + events.answers[1].line +
                                        "\r\n" + events.answers[2].line + "\r\n" +
                                        events.answers[3].line + "\r\n");
}

TEST_F(ExecuteTest, KeepAliveNotices) {
    // The paper notice comes at the 9th DC4 and again at the 19th, the busy notice at the 29th DC2
    // and again at the 59th. The cases sit on both sides of each step: 18 still gives one notice,
    // 19 gives two. The two bytes are counted apart.
    struct Case {
        int dc4, dc2;
        int paperNotices, busyNotices;
    } cases[] = {{8, 28, 0, 0}, {9, 29, 1, 1}, {19, 59, 2, 2}, {18, 58, 1, 1}};
    SingleCommandMode = true;
    for (auto& c : cases) {
        // The counts below take in the whole log, so the notices of the previous case must go
        // first.
        std::filesystem::remove("spooler.log");
        ResetController();
        // With the port marked open by hand the first-use steps are skipped, and the single
        // scripted answer goes to the command itself.
        PortOpened = true;
        Puertos[0].Abierto = 1;
        PortHandle = 0;
        controller.script = {Answer("0000", "0000", "", Repeat(DC4, c.dc4) + Repeat(DC2, c.dc2))};
        char command[] = "a";
        testing::internal::CaptureStdout();
        ExecuteCommand(command);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> log = LogMessages();
        EXPECT_EQ(std::count(log.begin(), log.end(), "Falta Papel..."), c.paperNotices) << c.dc4;
        EXPECT_EQ(std::count(log.begin(), log.end(), "Impresor Ocupado..."), c.busyNotices)
            << c.dc2;
        if (c.paperNotices > 0) {
            EXPECT_NE(out.find("Falta Papel..."), std::string::npos) << "shown too";
        }
    }
    // The counters start again with every exchange: 5 + 5 DC4 in two exchanges say nothing.
    std::filesystem::remove("spooler.log");
    // Ten in all would pass the 9th if the count went on from one exchange to the next. The port
    // is still open from the last case, so each answer meets its own command.
    controller.script = {Answer("0000", "0000", "", Repeat(DC4, 5)),
                         Answer("0000", "0000", "", Repeat(DC4, 5))};
    char a[] = "a", b[] = "b";
    ExecuteCommand(a);
    ExecuteCommand(b);
    std::vector<std::string> log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Falta Papel..."), 0);
}

}  // namespace
