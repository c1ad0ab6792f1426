// spooler.exe end to end under wine, against the Linux build's fiscalsim on a pseudo-terminal that
// the wine prefix maps as COM5: a sale in file mode answered byte for byte as the Linux build
// answers it, one command, spooler mode over a directory (a name Windows keeps for a device
// passed over; the program killed in the middle of a file and started again, nothing printed
// twice), and HTTPS refused, since this build has no TLS.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "spooler_exe.h"
#include "unix.h"

namespace {

using wintest::Drop;
using wintest::Fields;
using wintest::MakeDir;
using wintest::Occurrences;
using wintest::ReadFile;
using wintest::SpoolerExe;
using wintest::WindowsPath;
using wintest::WriteFile;

constexpr int kBoundMs = 120000;  // generous: wine and five builds on two cores

class SpoolerExeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!controller_.Available())
            GTEST_SKIP() << "no Linux fiscalsim at " FT_LINUX_FISCALSIM
                            " (build the default preset)";
        dir_ = wintest::MakeLinuxDir("ft-spooler");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        controller_.Stop();
        if (!dir_.empty()) wintest::RunUnix("rm -rf " + dir_);
    }
    wintest::LinuxController controller_{FT_LINUX_FISCALSIM};
    std::string dir_;
};

const std::string OpenTicket = Fields({"@", "B", "T"});
std::string Item(int n) {
    char name[32];
    snprintf(name, sizeof name, "Articulo %02d", n);
    return Fields({"B", name, "1.0", "1.00", "21.00", "M", "0.0", "1", "T"});
}
const std::string Payment = Fields({"D", "Efectivo", "100.00", "T", "1"});

TEST_F(SpoolerExeTest, SaleInFileModeIsAnsweredAsTheLinuxBuildAnswersIt) {
    if (GetFileAttributesA(WindowsPath(FT_LINUX_SPOOLER).c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no Linux spooler at " FT_LINUX_SPOOLER " (build the default preset)";
    const std::string sale = OpenTicket + "\r\n" + Item(1) + "\r\n" + Item(2) + "\r\n" +
                             Fields({"C", "P", "Subtotal", "1"}) + "\r\n" + Payment + "\r\nE\r\n";
    std::string onLinux = MakeDir(dir_ + "/linux"), onWindows = MakeDir(dir_ + "/windows");
    WriteFile(onLinux + "/venta.txt", sale);
    WriteFile(onWindows + "/venta.txt", sale);

    // Each build against a controller fresh from the start, so that both get the same answers.
    ASSERT_TRUE(controller_.Start("-0"));
    ASSERT_TRUE(wintest::RunUnix("cd " + onLinux + " && " FT_LINUX_SPOOLER " -p " +
                                 controller_.dir() +
                                 "/line -f venta.txt >salida.txt 2>&1; echo $? >rc"));
    std::string rc;
    ASSERT_TRUE(wintest::WaitForLine(onLinux + "/rc", kBoundMs, &rc));
    ASSERT_EQ(rc, "0\n") << ReadFile(onLinux + "/salida.txt");
    ASSERT_TRUE(controller_.Stop());

    ASSERT_TRUE(controller_.Start("-0"));
    SpoolerExe spooler{SPOOLER_EXE};
    ASSERT_TRUE(spooler.Start(onWindows, "-p COM5 -f venta.txt"));
    EXPECT_EQ(spooler.Wait(kBoundMs), 0) << ReadFile(onWindows + "/salida.txt");
    std::string expected = ReadFile(onLinux + "/venta.ans");
    EXPECT_EQ(Occurrences(expected, "\r\n"), 6u) << expected;
    EXPECT_EQ(ReadFile(onWindows + "/venta.ans"), expected);
    EXPECT_NE(ReadFile(onWindows + "/spooler.log").find("Fin de la operaci"), std::string::npos);
}

TEST_F(SpoolerExeTest, OneCommandIsAnsweredInItsAnswerFile) {
    ASSERT_TRUE(controller_.Start("-0"));
    SpoolerExe spooler{SPOOLER_EXE};
    ASSERT_TRUE(spooler.Start(dir_, "-p COM5 -c *"));
    EXPECT_EQ(spooler.Wait(kBoundMs), 0) << ReadFile(dir_ + "/salida.txt");
    std::string answer = ReadFile(dir_ + "/respuesta.ans");
    EXPECT_EQ(Occurrences(answer, "\r\n"), 1u) << answer;
    EXPECT_EQ(answer.compare(0, 4, "0000"), 0) << answer;
}

TEST_F(SpoolerExeTest, SpoolerModeAnswersFilesDroppedInAndResumesAfterAKillPrintingNothingTwice) {
    // Paced at 9600 baud: a sale of 40 items takes seconds, time to kill the program in it.
    const std::string paper = dir_ + "/papel";
    ASSERT_TRUE(controller_.Start("-p " + paper));
    std::string work = MakeDir(dir_ + "/s"), in = MakeDir(work + "/in");
    // A name Windows keeps for a device, made on the Linux side (Windows makes none such).
    ASSERT_TRUE(wintest::RunUnix("echo x >" + in + "/nul.txt; echo ok >" + dir_ + "/made"));
    std::string made;
    ASSERT_TRUE(wintest::WaitForLine(dir_ + "/made", kBoundMs, &made));

    auto spooler = std::make_unique<SpoolerExe>(SPOOLER_EXE);
    ASSERT_TRUE(spooler->Start(work, "-p COM5 -s in"));
    ASSERT_TRUE(Drop(in, "uno.txt", "*\r\n"));
    std::string uno;
    ASSERT_TRUE(wintest::WaitForLine(in + "/uno.ans", kBoundMs, &uno))
        << ReadFile(work + "/spooler.log");
    EXPECT_EQ(Occurrences(uno, "\r\n"), 1u);
    EXPECT_TRUE(wintest::WaitForGone(in + "/uno.txt", 0)) << "the file is deleted once answered";
    EXPECT_TRUE(wintest::WaitForText(
        work + "/spooler.log",
        "Se pasa por alto in/nul.txt: es un nombre que Windows reserva para un dispositivo", 0));

    std::string sale = OpenTicket + "\r\n";
    for (int i = 1; i <= 40; ++i) sale += Item(i) + "\r\n";
    sale += Payment + "\r\nE\r\n";
    ASSERT_TRUE(Drop(in, "venta.txt", sale));
    // Killed once the fifth item is on the paper, with the rest of the file still to send.
    ASSERT_TRUE(wintest::WaitForText(paper, "Articulo 05", kBoundMs))
        << ReadFile(work + "/spooler.log");
    spooler->Kill();
    ASSERT_FALSE(wintest::WaitForText(paper, "Articulo 40", 0)) << "killed too late to show it";
    EXPECT_EQ(GetFileAttributesA(WindowsPath(in + "/venta.ans").c_str()), INVALID_FILE_ATTRIBUTES);

    spooler = std::make_unique<SpoolerExe>(SPOOLER_EXE);
    ASSERT_TRUE(spooler->Start(work, "-p COM5 -s in"));
    std::string answer;
    ASSERT_TRUE(wintest::WaitForLine(in + "/venta.ans", kBoundMs, &answer))
        << ReadFile(work + "/spooler.log");
    spooler->Kill();
    EXPECT_EQ(Occurrences(answer, "\r\n"), 43u) << answer;
    std::string printed = ReadFile(paper);
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Articulo %02d", i);
        EXPECT_EQ(Occurrences(printed, name), 1u) << name;
    }
    EXPECT_NE(ReadFile(work + "/spooler.log").find("Se retoma el envio de in/venta.txt"),
              std::string::npos)
        << ReadFile(work + "/spooler.log");
    // The name Windows keeps is still there, untouched, and got no answer.
    EXPECT_NE(GetFileAttributesA(WindowsPath(in + "/nul.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SpoolerExe, HttpsIsRefusedAsAUsageErrorSayingWhatToDoInstead) {
    std::string dir = wintest::MakeLinuxDir("ft-spooler-h");
    ASSERT_FALSE(dir.empty());
    for (const char* options : {"-C cert.pem -K key.pem", "-C cert.pem", "-K key.pem"}) {
        SpoolerExe spooler{SPOOLER_EXE};
        ASSERT_TRUE(spooler.Start(dir, std::string("-p sim -H 127.0.0.1:0 ") + options));
        EXPECT_EQ(spooler.Wait(kBoundMs), 1) << options;
        EXPECT_NE(ReadFile(dir + "/salida.txt")
                      .find("HTTPS (-C, -K) no esta en la version para Windows: escuche solo en "
                            "127.0.0.1 (sin -C ni -K), o ponga delante un proxy TLS"),
                  std::string::npos)
            << options << ": " << ReadFile(dir + "/salida.txt");
        DeleteFileA(WindowsPath(dir + "/salida.txt").c_str());
    }
    wintest::RunUnix("rm -rf " + dir);
}

}  // namespace
