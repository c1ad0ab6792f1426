// The tester's exchanges over a real port (a pseudo-terminal bound to COM1) with a scripted
// controller on the other side: the speed change, the busy-printer loop, sequence replay.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "fake_console.h"
#include "fiscal/fiscal.h"
#include "kolta/kolta.h"
#include "pc/hw.h"
#include "pc/lines.h"
#include "portsel/portsel.h"
#include "support/files.h"
#include "support/pty_peer.h"

namespace {

using FC = FakeConsole;

// One scripted controller on one line for the whole suite; each test opens the port anew.
class KoltaPort : public ::testing::Test {
protected:
    static inline PtyPeer* shared = nullptr;
    PtyPeer& peer = *shared;
    static void SetUpTestSuite() {
        shared = new PtyPeer;
        ASSERT_TRUE(shared->Open());
        PortChoice choice;
        std::string error;
        ASSERT_EQ(ParsePortArgument(shared->SlavePath().c_str(), &choice, &error), 0) << error;
        ASSERT_EQ(ApplyPortChoice(choice, &error), 0) << error;
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        peer.SetAnswer([](const std::string&) { return PeerAnswer{}; });
        peer.Clear();
        ResetTester(2);
        SetNewProtocol(0);
        CommHandler = OpenCommFiscal(1);
        ASSERT_EQ(CommHandler, 0);
    }
    void TearDown() override {
        CloseCommFiscal(CommHandler);
        CommHandler = -1;
    }
};

TEST_F(KoltaPort, SpeedChangeSendsTheCommandThenSwitchesThePort) {
    BaudRate = 9600;
    EXPECT_EQ(SetNewBaud(19200), 0);
    EXPECT_EQ(BaudRate, 19200);
    ASSERT_EQ(peer.Texts().size(), 1u);
    EXPECT_EQ(peer.Texts()[0],
              "\xa0\x1c"
              "19200");
    EXPECT_EQ(FC::out, "Inicializando a 19200 baudios \n");
    struct termios t;
    ASSERT_EQ(tcgetattr(peer.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST_F(KoltaPort, PrinterStatusAnswerAsksForStatusPolls) {
    int n = 0;
    // The first two answers carry the printer-status code; the third (to a status poll) comes
    // back with an ordinary code.
    peer.SetAnswer([&n](const std::string&) {
        PeerAnswer a;
        a.code = n++ < 2 ? 0xA1 : '*';
        a.body =
            "0001\x1c"
            "0000";
        return a;
    });
    FC::Type("xyk");
    EXPECT_EQ(SendFiscalCommand("*", nullptr), 0);
    std::vector<std::string> texts = peer.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "\xa1");
    EXPECT_EQ(texts[2], "\xa1");
    EXPECT_EQ(FC::Count("\nPresione una tecla para enviar STATUS de IMPRESOR .."), 2u);
    EXPECT_NE(FC::out.find("..\nRespuesta: [0001∟0000]\n\n"), std::string::npos);
    EXPECT_NE(FC::out.find("Printer Status: [0001]\nImpresor Ocupado\n"), std::string::npos);

    // Esc at the prompt: -9 at once, nothing more shown.
    peer.SetAnswer([](const std::string&) {
        PeerAnswer a;
        a.code = 0xA1;
        return a;
    });
    FC::out.clear();
    FC::Type("\x1b");
    EXPECT_EQ(SendFiscalCommand("*", nullptr), FISCAL_PRINTER_STATUS);
    EXPECT_EQ(FC::out, "Comando  : [*]\n\nPresione una tecla para enviar STATUS de IMPRESOR ..");

    // The printer-status command itself: its answer is shown, the result stays -9.
    FC::out.clear();
    FC::Type("k");
    EXPECT_EQ(SendFiscalCommand("\xa1", nullptr), FISCAL_PRINTER_STATUS);
    EXPECT_NE(FC::out.find("Respuesta: [0000∟0000]"), std::string::npos);
}

TEST_F(KoltaPort, ReplaySendsEveryLineOfEveryPass) {
    ScratchDir scratch("kolta-play");
    ASSERT_TRUE(scratch.ok());
    const std::string name = scratch.Path("SEQ.TXT");
    // A blank line is skipped, trailing blanks go, leading blanks stay, and a last line
    // without a line end is played whole.
    WriteFile(name, "*\r\n   \r\n E  \r\n9\x1cZ");
    FC::Type(name +
             "\r"
             "2\r"
             "k");
    PlaySequence();
    std::vector<std::string> want = {"*", " E", "9\x1cZ", "*", " E", "9\x1cZ"};
    EXPECT_EQ(peer.Texts(), want);
    EXPECT_EQ(Playing, 0);
    EXPECT_EQ(FC::out.find("Fiscal Status"), std::string::npos);  // short screens only
    EXPECT_NE(FC::out.find("\nSecuencia ejecutada.\nPresione una tecla para continuar...\n"),
              std::string::npos);

    // The first failure ends the whole replay, not only the pass.
    peer.SetAnswer([](const std::string& text) {
        PeerAnswer a;
        a.nak = text == " E";
        return a;
    });
    FC::out.clear();
    FC::Type(name +
             "\r"
             "3\r"
             "k"
             "k");
    PlaySequence();
    std::vector<std::string> texts = peer.Texts();
    texts.erase(texts.begin(), texts.begin() + 6);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"*", " E", " E", " E"}));  // three attempts, then no more
    EXPECT_NE(FC::out.find("Error de comunicación con el impresor !\n"), std::string::npos);
    EXPECT_TRUE(FC::keys.empty());
}

// A device that goes away: the error names it, the next command tries to open it again (and
// says so while it cannot), and once it is back under the same path the command goes to it.
TEST(KoltaLine, DeviceGoneIsOpenedAgainAtTheNextCommand) {
    ScratchDir dir("kolta-gone");
    ASSERT_TRUE(dir.ok());
    const std::string link = dir.Path("linea");
    auto first = std::make_unique<PtyPeer>();
    ASSERT_TRUE(first->Open());
    ASSERT_EQ(symlink(first->SlavePath().c_str(), link.c_str()), 0);
    PortChoice choice;
    std::string error;
    ASSERT_EQ(ParsePortArgument(link.c_str(), &choice, &error), 0) << error;
    ASSERT_EQ(ApplyPortChoice(choice, &error), 0) << error;
    ASSERT_NE(ReadBiosComBase(0), 0) << pc::ComOpenError(1);  // the device opens here
    ResetTester(2);
    CommHandler = OpenCommFiscal(1);
    ASSERT_EQ(CommHandler, 0);
    FC::Type("k");
    ASSERT_EQ(SendFiscalCommand("*", nullptr), 0) << FC::out;

    first.reset();  // its other side closes: the line hangs up
    unlink(link.c_str());
    FC::Type("kk");
    EXPECT_LT(SendFiscalCommand("*", nullptr), 0);
    EXPECT_NE(FC::out.find("Error de comunicación con el impresor !\n" + link +
                           ": el dispositivo ya no está"),
              std::string::npos)
        << FC::out;
    EXPECT_NE(FC::out.find("Se intentará abrir " + link + " de nuevo con el próximo comando."),
              std::string::npos);

    FC::out.clear();  // still gone: said, nothing sent
    EXPECT_LT(SendFiscalCommand("*", nullptr), 0);
    EXPECT_NE(FC::out.find("El dispositivo sigue sin estar disponible: No se puede abrir " + link),
              std::string::npos)
        << FC::out;

    PtyPeer second;  // back under the same path
    ASSERT_TRUE(second.Open());
    ASSERT_EQ(symlink(second.SlavePath().c_str(), link.c_str()), 0);
    FC::out.clear();
    FC::Type("k");
    EXPECT_EQ(SendFiscalCommand("*", nullptr), 0) << FC::out;
    EXPECT_NE(FC::out.find("Dispositivo " + link + " disponible nuevamente\n"), std::string::npos)
        << FC::out;
    EXPECT_EQ(second.Texts(), std::vector<std::string>{"*"});
    CloseCommFiscal(CommHandler);
    CommHandler = -1;
}

}  // namespace
