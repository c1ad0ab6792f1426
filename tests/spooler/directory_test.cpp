// Spooler mode over a real command directory: files taken once and in order of arrival, files
// that cannot be taken or read, answers that cannot be placed or are not yet collected, lines
// that cannot travel in a frame, a disk without room, a lasting printer condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fiscal/fiscal.h"
#include "fixture.h"
#include "scripted_port.h"
#include "spooler/spooler.h"
#include "spooler/statusfile.h"

namespace {

const std::string Zero16 = "0000000000000000";
const std::string Good = Zero16 + "|" + Zero16 + "\r\n";
const std::string Refused = Zero16 + "|0000000000010000\r\n";

class DirectoryTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        SpoolerMode = true;
        CommandDir = "in";
        AnswerDir = "out";
        ASSERT_EQ(mkdir("in", 0777), 0);
        ASSERT_EQ(mkdir("out", 0777), 0);
    }
    void TearDown() override {
        parts().statusFile.Stop();
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
        SpoolerTest::TearDown();
    }
    // A small file system of its own at path; false when this machine does not let us mount.
    bool Mount(const std::string& path, const char* options) {
        std::filesystem::create_directories(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) return false;
        mounts_.push_back(std::filesystem::absolute(path));
        return true;
    }
    size_t Count(const std::string& message) {
        auto log = LogMessages();
        return static_cast<size_t>(std::count(log.begin(), log.end(), message));
    }
    // Commands of the files, the first use's status requests and closings aside.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> sent;
        bool firstUse = true;
        for (auto& c : controller.commands) {
            if (firstUse && (c == "*" || c == "E" || c == "J" || c.compare(0, 2, "D\x1c") == 0))
                continue;
            firstUse = false;
            sent.push_back(c);
        }
        return sent;
    }
    std::vector<std::string> mounts_;
};

// ---- A file is taken once ----

TEST_F(DirectoryTest, FileThatCannotBeTakenIsNeverSentAndLoggedOnce) {
    if (!Mount("in", "size=64k"))
        GTEST_SKIP() << "mounting a small file system is not allowed here";
    WriteFile("in/venta.txt",
              "B\x1c"
              "uno\r\n");
    ASSERT_EQ(mount(nullptr, "in", nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    ScanCommandDirectory();
    ScanCommandDirectory();
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_EQ(Count("No pude tomar in/venta.txt: Read-only file system (no se envia)"), 1u);
    EXPECT_FALSE(std::filesystem::exists("out/venta.ans"));
}

// ---- What is renamed in under a command file's name after the scan ----

// The scan found two regular files; while the first is sent, the second's name is given to
// something else. That is passed over, logged once, and never read through its name: a link to
// a file only the spooler may read, a FIFO that would block it for good, a directory, a socket.
TEST_F(DirectoryTest, EntriesRenamedInAfterTheScanAreNeverReadThroughTheirName) {
    WriteFile("secreto",
              "B\x1c"
              "secreto\r\n");
    struct Case {
        const char* kind;
        std::function<bool(const char*)> make;  // makes the entry at a path
        const char* why;
    } cases[] = {
        {"link", [](const char* p) { return symlink("../secreto", p) == 0; },
         "es un enlace simbolico"},
        {"fifo", [](const char* p) { return mkfifo(p, 0666) == 0; }, "es una FIFO"},
        {"directory", [](const char* p) { return mkdir(p, 0777) == 0; }, "es un directorio"},
        {"socket",
         [](const char* p) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             snprintf(a.sun_path, sizeof a.sun_path, "%s", p);
             bool ok = bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
             close(fd);
             return ok;
         },
         "es un socket"},
        {"device", [](const char* p) { return mknod(p, S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "es un dispositivo"},
    };
    // A device node needs the right to make one (root, outside a container that forbids it).
    bool devices = mknod("probe", S_IFCHR | 0666, makedev(1, 3)) == 0;
    unlink("probe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        if (std::string(c.kind) == "device" && !devices) {
            printf("device node case left out: cannot make device nodes here\n");
            continue;
        }
        std::filesystem::remove_all("in");
        std::filesystem::remove_all("out");
        std::filesystem::remove("spooler.log");
        ASSERT_EQ(mkdir("in", 0777), 0);
        ASSERT_EQ(mkdir("out", 0777), 0);
        ResetController();
        PortOpened = false;
        WriteFile("in/a.txt",
                  "B\x1c"
                  "a\r\n");
        struct timespec older[2] = {{1000, 0}, {1000, 0}};
        utimensat(AT_FDCWD, "in/a.txt", older, 0);
        WriteFile("in/b.txt",
                  "B\x1c"
                  "b\r\n");
        bool made = false;
        controller.fallback = [&](const Bytes& text, unsigned char seq) {
            if (text ==
                    "B\x1c"
                    "a" &&
                !made) {
                // A directory cannot be renamed over a file: the file goes first.
                made = c.make("in/.b") &&
                       (rename("in/.b", "in/b.txt") == 0 ||
                        (unlink("in/b.txt") == 0 && rename("in/.b", "in/b.txt") == 0));
            }
            return Answer()(text, seq);
        };
        ScanCommandDirectory();
        ASSERT_TRUE(made);
        ScanCommandDirectory();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{"B\x1c"
                                              "a"}));
        EXPECT_EQ(ReadFile("out/a.ans"), Good);
        EXPECT_FALSE(std::filesystem::exists("out/b.ans"));
        EXPECT_EQ(Count(std::string("Se pasa por alto in/b.txt: ") + c.why), 1u);
        EXPECT_EQ(ReadFile("spooler.log").find("secreto"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status("in/b.txt")))
            << "left where it is";
    }
}

// ---- Names in the log ----

// A name is outside text: a line feed in it cannot forge a log line, an escape sequence cannot
// reach the terminal of whoever reads the log. Control bytes show as \xHH, the rest as it is.
TEST_F(DirectoryTest, NamesInLogLinesShowTheirControlBytesEscaped) {
    WriteFile("in/venta\nArchivo falso.txt", "*\r\n");
    WriteFile(std::string("in/nul\r.txt"), std::string("B\0\r\n", 4));
    ASSERT_EQ(symlink("../secreto", "in/enlace\x1b[2J"), 0);
    WriteFile("out/espera\t.ans", "");
    WriteFile("in/espera\t.txt", "*\r\n");
    ScanCommandDirectory();
    EXPECT_EQ(ReadFile("spooler.log").find_first_of("\n\x1b\t"), ReadFile("spooler.log").find('\n'))
        << "no control byte but the line ends";
    auto log = LogMessages();  // every line has its time stamp
    for (const char* message : {
             "Enviando contenido de in/venta\\x0AArchivo falso.txt",
             "Archivo in/venta\\x0AArchivo falso.txt finalizado",
             "Linea 1 de in/nul\\x0D.txt: contiene un byte NUL: no enviada",
             "Se pasa por alto in/enlace\\x1B[2J: es un enlace simbolico",
             "in/espera\\x09.txt espera a que se retire la respuesta out/espera\\x09.ans",
         })
        EXPECT_EQ(std::count(log.begin(), log.end(), message), 1) << message;
    EXPECT_EQ(ReadFile("out/venta\narchivo falso.ans"), Good);
}

// ---- Unreadable files ----
// ---- Unreadable files ----

TEST_F(DirectoryTest, UnreadableFileIsPassedOverUntilItChangesAndTheRestIsServed) {
    WriteFile("in/malo.txt",
              "B\x1c"
              "malo\r\n");
    WriteFile("in/bueno.txt",
              "B\x1c"
              "bueno\r\n");
    chmod("in/malo.txt", 0);
    WriteFile("spooler.log", "");
    for (const char* p : {"spooler.log", ".", "in", "out"}) chmod(p, 0777);
    // As root every file is readable: the scan then runs as nobody.
    bool dropped = geteuid() == 0 && seteuid(65534) == 0;
    if (geteuid() == 0) {
        GTEST_SKIP() << "cannot leave root to make a file unreadable";
    }
    ScanCommandDirectory();
    ScanCommandDirectory();
    if (dropped) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(Sent(), (std::vector<Bytes>{"B\x1c"
                                          "bueno"}));
    EXPECT_EQ(ReadFile("out/bueno.ans"), Good + "");
    EXPECT_EQ(Count("Error abriendo in/malo.txt"), 1u);
    EXPECT_EQ(Count("in/malo.txt: Permission denied (se pasa por alto hasta que cambie)"), 1u);
    chmod("in/malo.txt", 0644);  // changed: looked at again
    ScanCommandDirectory();
    EXPECT_EQ(Sent().back(),
              "B\x1c"
              "malo");
}

// ---- No answer lost ----

TEST_F(DirectoryTest, AnswerThatCannotBePlacedIsKeptAndDeliveredWhenTheDirectoryIsBack) {
    std::filesystem::remove("out");
    WriteFile("in/venta.txt",
              "B\x1c"
              "uno\r\nE\r\n");
    ScanCommandDirectory();
    ScanCommandDirectory();
    EXPECT_EQ(Sent().size(), 2u) << "never sent again";
    EXPECT_FALSE(std::filesystem::exists("in/venta.txt"));
    EXPECT_EQ(ReadFile("TmpAns.1.Ans"), Good + Good);
    EXPECT_EQ(
        Count("No pude dejar la respuesta en out/venta.ans: No such file or directory. Queda en "
              "TmpAns.1.Ans hasta poder dejarla"),
        1u);
    ASSERT_EQ(mkdir("out", 0777), 0);
    ScanCommandDirectory();
    EXPECT_EQ(ReadFile("out/venta.ans"), Good + Good);
    EXPECT_FALSE(std::filesystem::exists("TmpAns.1.Ans"));
    EXPECT_EQ(Count("Respuesta TmpAns.1.Ans entregada en out/venta.ans"), 1u);
}

TEST_F(DirectoryTest, FileModeAnswerThatCannotBePlacedEndsWithStatus3AndKeepsTheRecords) {
    SpoolerMode = false;
    CommandDir = nullptr;
    AnswerDir = "no-such-dir";
    WriteFile("lote", "*\r\n");
    EXPECT_EQ(ExitOf([] { RunFileMode("lote", false); }), 3);
    EXPECT_EQ(ReadFile("TmpAns.1.Ans"), Good);
    EXPECT_EQ(
        Count("No pude dejar la respuesta en no-such-dir/lote.ans: No such file or directory. "
              "Las respuestas quedan en TmpAns.1.Ans"),
        1u);
}

TEST_F(DirectoryTest, FullDiskPausesSendingUntilThereIsRoomAgain) {
    if (!Mount("work", "size=64k"))
        GTEST_SKIP() << "mounting a small file system is not allowed here";
    std::string in = std::filesystem::absolute("in"), out = std::filesystem::absolute("out");
    ASSERT_EQ(chdir("work"), 0);
    std::string inDir = in, outDir = out;
    CommandDir = inDir.c_str();
    AnswerDir = outDir.c_str();
    WriteFile(in + "/venta.txt",
              "B\x1c"
              "uno\r\nB\x1c"
              "dos\r\n");
    LogFileName = std::string(out) + "/../spooler.log";  // the log is elsewhere, with room
    // The file system is filled up once the first record is written.
    std::atomic<bool> full{false};
    controller.script = {Answer(),
                         Answer(),
                         Answer(),
                         Answer(),
                         Answer(),
                         [&](const Bytes& text, unsigned char seq) {
                             int fd = open("relleno", O_WRONLY | O_CREAT, 0644);
                             std::string block(4096, 'x');
                             while (write(fd, block.data(), block.size()) > 0) {
                             }
                             close(fd);
                             full = true;
                             return Answer()(text, seq);
                         }};
    std::thread freer([&] {
        while (!full) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        unlink("relleno");
    });
    ScanCommandDirectory();
    freer.join();
    auto log = LogMessages(LogFileName);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& m) { return m.find("Disco lleno") == 0; }),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Hay lugar en el disco: sigue el envio"), 1);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(ReadFile(out + "/venta.ans"), Good + Good);
}

// ---- Uncollected answers ----

TEST_F(DirectoryTest, FileWaitsUntilItsAnswerNameIsFree) {
    WriteFile("out/venta.ans", "not yet read\r\n");
    WriteFile("in/venta.txt",
              "B\x1c"
              "uno\r\n");
    ScanCommandDirectory();
    ScanCommandDirectory();
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_EQ(ReadFile("out/venta.ans"), "not yet read\r\n");
    EXPECT_EQ(Count("in/venta.txt espera a que se retire la respuesta out/venta.ans"), 1u);
    std::filesystem::remove("out/venta.ans");
    ScanCommandDirectory();
    EXPECT_EQ(ReadFile("out/venta.ans"), Good);
    // Two names that give one answer name: the second waits for the first's answer.
    WriteFile("in/A.TXT",
              "B\x1c"
              "A\r\n");
    WriteFile("in/a.txt",
              "B\x1c"
              "a\r\n");
    ScanCommandDirectory();
    EXPECT_EQ(Sent().size(), 2u);
    std::string first = ReadFile("out/a.ans");
    std::filesystem::remove("out/a.ans");
    ScanCommandDirectory();
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(first, Good);
    EXPECT_TRUE(std::filesystem::exists("out/a.ans"));
}

// A file waiting for its answer and an entry passed over are noted apart, whatever their names:
// an entry named like the waiting file with a line feed added is logged once too, and so is the
// wait, however many scans follow.
TEST_F(DirectoryTest, WaitingFileAndAnEntryNamedLikeItPlusALineFeedAreEachLoggedOnce) {
    WriteFile("out/venta.ans", "not yet read\r\n");
    WriteFile("in/venta.txt", "*\r\n");
    ASSERT_EQ(mkfifo("in/venta.txt\n", 0666), 0);
    for (int i = 0; i < 3; ++i) ScanCommandDirectory();
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_EQ(Count("in/venta.txt espera a que se retire la respuesta out/venta.ans"), 1u);
    EXPECT_EQ(Count("Se pasa por alto in/venta.txt\\x0A: es una FIFO"), 1u);
}

// The parts keep their state inside them: fresh parts are a new process, which knows nothing of
// what the last one noted. The entry passed over and the kept answer's wait are each logged once
// by each.
TEST_F(DirectoryTest, FreshPartsKnowNothingOfWhatTheLastOnesNoted) {
    ASSERT_EQ(mkfifo("in/fifo", 0666), 0);
    std::filesystem::remove("out");
    WriteFile("in/venta.txt",
              "B\x1c"
              "uno\r\n");
    ScanCommandDirectory();  // the answer is kept: no answer directory
    ASSERT_EQ(mkdir("out", 0777), 0);
    WriteFile("out/venta.ans", "someone else's\r\n");  // nor may it be placed now
    const std::string waits =
        "La respuesta TmpAns.1.Ans espera para quedar en out/venta.ans: hay una respuesta sin "
        "retirar";
    for (int process = 1; process <= 2; ++process) {
        SCOPED_TRACE(process);
        if (process == 2) NewParts();
        for (int i = 0; i < 3; ++i) ScanCommandDirectory();
        EXPECT_EQ(Count("Se pasa por alto in/fifo: es una FIFO"), static_cast<size_t>(process));
        EXPECT_EQ(Count(waits), static_cast<size_t>(process - 1));
    }
    EXPECT_EQ(Sent().size(), 1u) << "never sent again";
}

// ---- Arrival order ----

TEST_F(DirectoryTest, FilesAreTakenOldestFirst) {
    struct {
        const char* name;
        time_t mtime;
    } files[] = {{"a.txt", 3000}, {"b.txt", 1000}, {"c.txt", 2000}, {"d.txt", 2000}};
    for (auto& f : files) {
        WriteFile(std::string("in/") + f.name, std::string("B\x1c") + f.name + "\r\n");
        struct timespec t[2] = {{f.mtime, 0}, {f.mtime, 0}};
        utimensat(AT_FDCWD, (std::string("in/") + f.name).c_str(), t, 0);
    }
    ScanCommandDirectory();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{"B\x1c"
                                          "b.txt",
                                          "B\x1c"
                                          "c.txt",
                                          "B\x1c"
                                          "d.txt",
                                          "B\x1c"
                                          "a.txt"}));
}

TEST_F(DirectoryTest, NamesWindowsKeepsForDevicesAreNeitherSentNorAnswered) {
    // On Windows such a name opens the device (NUL reads as empty, CON waits for the keyboard)
    // and its answer would go there too: passed over on every platform, saying so once.
    const char* reserved[] = {"nul.txt", "CON", "Com1.venta.txt", "aux "};
    for (const char* name : reserved)
        WriteFile(std::string("in/") + name,
                  "B\x1c"
                  "x\r\n");
    WriteFile("in/venta.txt",
              "B\x1c"
              "venta\r\n");
    ScanCommandDirectory();
    ScanCommandDirectory();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{"B\x1c"
                                          "venta"}));
    EXPECT_EQ(ReadFile("out/venta.ans"), Good);
    for (const char* name : reserved) {
        EXPECT_TRUE(std::filesystem::exists(std::string("in/") + name)) << name;
        EXPECT_EQ(Count(std::string("Se pasa por alto in/") + name +
                        ": es un nombre que Windows reserva para un dispositivo"),
                  1u)
            << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"),
                            std::filesystem::directory_iterator()),
              1)
        << "venta.ans alone";
}

// ---- Lines ----

TEST_F(DirectoryTest, LinesThatCannotTravelInAFrameAreRefusedInTheirPlace) {
    // "c" opens a ticket (bit 13): the next refusal cancels it, the one after finds it closed.
    controller.fallback = [](const Bytes& text, unsigned char seq) {
        return Answer("0000", text == "c" ? "2000" : "0000")(text, seq);
    };
    WriteFile("in/v.txt", std::string("B\x1c"
                                      "a\0b\r\n",
                                      7) +
                              "c\r\nx\x02y\r\nz\x03\r\n\x1a"
                              "E\r\n");
    ScanCommandDirectory();
    const Bytes cancel =
        "D\x1c \x1c"
        "0.0\x1c"
        "C\x1c"
        "0";
    EXPECT_EQ(Sent(), (std::vector<Bytes>{"c", cancel, "E", "J"}));
    EXPECT_EQ(ReadFile("out/v.ans"),
              Refused + Zero16 + "|0010000000000000\r\n" + Refused + Refused);
    EXPECT_EQ(Count("Linea 1 de in/v.txt: contiene un byte NUL: no enviada"), 1u);
    EXPECT_EQ(Count("Linea 3 de in/v.txt: contiene un byte STX: no enviada"), 1u);
    EXPECT_EQ(Count("Linea 4 de in/v.txt: contiene un byte ETX: no enviada"), 1u);
    EXPECT_EQ(Count("in/v.txt: lo que sigue al Ctrl-Z despues de la linea 4 no se envia"), 1u);
}

// A refused line is followed by the closing of documents only while the controller's last
// answer says one is open (fiscal status bits 12 to 14): a sale missing an item is cancelled, a
// file of junk costs no exchange. A line refused here (too long, NUL) has no answer of the
// controller: its last real answer decides.
TEST_F(DirectoryTest, DocumentsAreClosedAfterARefusalOnlyWhileOneIsOpen) {
    const Bytes cancel =
        "D\x1c \x1c"
        "0.0\x1c"
        "C\x1c"
        "0";
    const std::string tooLong = "B" + std::string(700, 'x');
    const std::string nul("B\0x", 3);
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::map<Bytes, const char*> fiscal;  // the controller's fiscal status by command
        std::vector<Bytes> wire;
        bool closed;  // after the last refusal
    } cases[] = {
        {"refused by the controller, none open", {"X", "a"}, {{"X", "0008"}}, {"X", "a"}, false},
        {"refused by the controller in a ticket",
         {"@", "X", "a"},
         {{"@", "2000"}, {"X", "2008"}},
         {"@", "X", cancel, "E", "J", "a"},
         true},
        {"too long, none open", {tooLong, tooLong, "a"}, {}, {"a"}, false},
        {"too long in a receipt, then again",
         {"@", tooLong, tooLong},
         {{"@", "1000"}},
         {"@", cancel, "E", "J"},
         false},
        {"NUL in a slip document",
         {"@", nul, "a"},
         {{"@", "4000"}},
         {"@", cancel, "E", "J", "a"},
         true},
        {"NUL after a good answer that closed it",
         {"@", "E", nul},
         {{"@", "2000"}},
         {"@", "E"},
         false},
    };
    // The last answer judged unrecoverable: whether the closing followed it.
    struct LastRefusal : ObserverRelay {
        void Recorded(const RecordedAnswer& answer) override {
            if (answer.unrecoverable) last = answer;
            ObserverRelay::Recorded(answer);
        }
        RecordedAnswer last;
    } watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetController();
        NewParts(&watch);
        watch.last = RecordedAnswer{};
        std::filesystem::remove("out/v.ans");
        controller.fallback = [&](const Bytes& text, unsigned char seq) {
            auto it = c.fiscal.find(text);
            return Answer("0000", it == c.fiscal.end() ? "0000" : it->second)(text, seq);
        };
        std::string file;
        for (const std::string& line : c.lines) file += line + "\r\n";
        WriteFile("in/v.txt", file);
        ScanCommandDirectory();
        EXPECT_EQ(Sent(), c.wire);
        EXPECT_EQ(watch.last.documentsClosed, c.closed);
        EXPECT_EQ(Occurrences(ReadFile("out/v.ans"), "\r\n"), c.lines.size())
            << "one record a line";
    }
}

TEST_F(DirectoryTest, Utf16FileGivesRefusedRecordsNeverMergedCommands) {
    std::string utf16;
    for (char c : std::string("*\r\n*\r\n*\r\n")) utf16 += std::string(1, c) + '\0';
    WriteFile("in/u.txt", "\xff\xfe" + utf16);
    ScanCommandDirectory();
    EXPECT_EQ(ReadFile("out/u.ans"), Refused + Refused + Refused);
}

TEST_F(DirectoryTest, EmptyFileGetsAnEmptyAnswerAndPassedOverNamesAreLoggedOnce) {
    WriteFile("in/vacio.txt", " \r\n\r\n");
    WriteFile("in/venta.ans.txt", "*\r\n");
    symlink("/etc/hostname", "in/enlace.txt");
    ASSERT_EQ(mkfifo("in/fifo", 0666), 0);
    ASSERT_EQ(mkdir("in/sub", 0777), 0);
    ScanCommandDirectory();
    WriteFile("in/sub/x", "");  // the directory changes: still the same entry
    ScanCommandDirectory();
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_EQ(ReadFile("out/vacio.ans"), "");
    EXPECT_EQ(Count("Se pasa por alto in/venta.ans.txt: su nombre contiene \".ans\""), 1u);
    EXPECT_EQ(Count("Se pasa por alto in/enlace.txt: es un enlace simbolico"), 1u);
    EXPECT_EQ(Count("Se pasa por alto in/fifo: es una FIFO"), 1u);
    EXPECT_EQ(Count("Se pasa por alto in/sub: es un directorio"), 1u);
}

// ---- The status file ----

using nlohmann::json;

// Waits until the status file in dir, as last replaced, satisfies wanted; every wait blocks on
// the directory's events, at most timeoutMs in all. Returns what it last read (null: nothing).
json WaitForStatus(const std::string& dir, const std::function<bool(const json&)>& wanted,
                   int timeoutMs = 20000) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    json last;
    for (;;) {
        std::string text = ReadFile(dir + "/" + StatusFileName);
        last = json::parse(text, nullptr, false);
        // Every field is there in a status file; wanted may look any of them up.
        if (last.is_object() && last.contains("queue") && wanted(last)) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        }
    }
    close(fd);
    return last;
}

TEST_F(DirectoryTest, StatusFileFollowsEveryChange) {
    parts().statusFile.Start("out");
    json s = WaitForStatus("out", [](const json& j) { return j["device"] == "closed"; });
    ASSERT_TRUE(s.is_object()) << "no status file";
    EXPECT_EQ(s["queue"], 0);
    EXPECT_TRUE(s["printerCondition"].is_null());
    EXPECT_TRUE(s["lastError"].is_null());
    EXPECT_EQ(s["warnings"], json::array());
    EXPECT_EQ(s["port"], "1");
    EXPECT_EQ(s["pid"], getpid());
    EXPECT_TRUE(s["time"].is_string());

    parts().status.SetCondition("Fatal Papel de Tickets");
    s = WaitForStatus("out", [](const json& j) { return !j["printerCondition"].is_null(); });
    EXPECT_EQ(s["printerCondition"], "Fatal Papel de Tickets");
    parts().status.SetWarnings({"Memoria fiscal casi llena"});
    s = WaitForStatus("out", [](const json& j) { return !j["warnings"].empty(); });
    EXPECT_EQ(s["warnings"], json({"Memoria fiscal casi llena"}));
    // A text that is not UTF-8 (a device's name) keeps the file valid JSON.
    parts().status.SetLineFailing(true, "se perdió el dispositivo /dev/tty\xff");
    s = WaitForStatus("out", [](const json& j) { return j["device"] == "gone"; });
    EXPECT_EQ(s["lastError"]["text"], "se perdió el dispositivo /dev/tty\xEF\xBF\xBD");
    EXPECT_TRUE(s["lastError"]["time"].is_string());
    parts().status.SetLineFailing(false, nullptr);
    s = WaitForStatus("out", [](const json& j) { return j["device"] != "gone"; });
    EXPECT_FALSE(s["lastError"].is_null()) << "the last error stays";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"),
                            std::filesystem::directory_iterator{}),
              1)
        << "nothing left aside";
}

TEST_F(DirectoryTest, StatusFileCountsTheFilesWaitingAndShowsARefusal) {
    parts().statusFile.Start("out");
    WriteFile("in/a.txt", "*\r\n");
    struct timespec older[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, "in/a.txt", older, 0);
    WriteFile("in/b.txt", "X\r\n");
    WriteFile("out/c.ans", "");  // c waits until its answer is collected
    WriteFile("in/c.txt", "*\r\n");
    json during;
    controller.fallback = [&](const Bytes& text, unsigned char seq) {
        if (text == "*" && during.is_null())  // a.txt, the first of three
            during = WaitForStatus("out", [](const json& j) { return j["queue"] == 3; });
        return Answer("0000", text == "X" ? "0008" : "0000")(text, seq);
    };
    PortOpened = true;  // the first use is covered elsewhere
    Puertos[0].Abierto = 1;
    PortHandle = 0;
    ScanCommandDirectory();
    EXPECT_EQ(during["queue"], 3);
    json s = WaitForStatus("out", [](const json& j) { return j["queue"] == 1; });
    EXPECT_EQ(s["queue"], 1) << "c.txt waits";
    EXPECT_EQ(s["device"], "ok");
    EXPECT_EQ(s["lastError"]["text"], "Linea 1 de in/b.txt: Comando desconocido");
}

TEST_F(DirectoryTest, StatusFileIsWrittenAtLeastEveryHeartbeat) {
    parts().statusFile.Start("out", 100);
    WaitForStatus("out", [](const json&) { return true; });
    struct stat first;
    ASSERT_EQ(stat(("out/" + std::string(StatusFileName)).c_str(), &first), 0);
    // Nothing changes: the next one is the heartbeat, a new file under the same name.
    WaitForStatus("out", [&](const json&) {
        struct stat now;
        return stat(("out/" + std::string(StatusFileName)).c_str(), &now) == 0 &&
               now.st_ino != first.st_ino;
    });
    struct stat second;
    ASSERT_EQ(stat(("out/" + std::string(StatusFileName)).c_str(), &second), 0);
    EXPECT_NE(second.st_ino, first.st_ino);
}

// Where the command directory is also the answer directory, the scan never takes the status
// file for a command; elsewhere a file of that name is a command file like any other.
TEST_F(DirectoryTest, StatusFileIsNoCommandFile) {
    AnswerDir = "in";
    parts().statusFile.Start("in");
    WaitForStatus("in", [](const json&) { return true; });
    WriteFile("in/venta.txt", "a\r\n");
    ScanCommandDirectory();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{"a"}));
    for (const std::string& m : LogMessages())
        EXPECT_EQ(m.find(StatusFileName), std::string::npos) << "never looked at: " << m;
    EXPECT_TRUE(std::filesystem::exists("in/" + std::string(StatusFileName)));
    parts().statusFile.Stop();
    AnswerDir = "out";
    parts().statusFile.Start("out");
    WriteFile("in/" + std::string(StatusFileName), "b\r\n");
    ScanCommandDirectory();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{"a", "b"}));
}

// ---- A lasting printer condition ----

TEST_F(DirectoryTest, LastingPrinterConditionIsPolledAtASteadyPaceAndLoggedEveryMinute) {
    std::vector<std::chrono::steady_clock::time_point> polls;
    // The first three requests are timed on the real clock; from the third on, each one stands
    // for about 33 seconds of the condition.
    auto noPaper = [&](const Bytes& text, unsigned char seq) {
        polls.push_back(std::chrono::steady_clock::now());
        if (polls.size() >= 3) virtualTicks += 600;
        return Answer("0020")(text, seq);
    };
    controller.script = {Answer(), Answer(), Answer(), Answer(), Answer(), Answer("0020")};
    for (int i = 0; i < 7; ++i) controller.script.push_back(noPaper);
    WriteFile("in/v.txt",
              "B\x1c"
              "uno\r\n");
    ScanCommandDirectory();
    ASSERT_EQ(polls.size(), 7u);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_GE(
            std::chrono::duration_cast<std::chrono::milliseconds>(polls[i] - polls[i - 1]).count(),
            400);
    EXPECT_EQ(Count("Fatal Papel de Tickets"), 1u);
    EXPECT_EQ(Count("Fatal Papel de Tickets desde hace 1 min"), 1u);
    EXPECT_EQ(Count("Fatal Papel de Tickets desde hace 2 min"), 1u);
    EXPECT_EQ(Count("Impresor Funcionando Correctamente"), 1u);
    EXPECT_EQ(ReadFile("out/v.ans"), Good);
}

}  // namespace
