// The COM port backend end to end: the Linux build's fiscalsim serves a pseudo-terminal, the wine
// prefix maps it as COM5 (a link in its dosdevices, as a real COM5 is to Windows), and the fiscal
// library speaks to the controller through COM5: an exchange, the speed searched and set through
// the port's DCB, the device going away and coming back.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "portsel/portsel.h"
#include "unix.h"

void FISdebug(int, const char*, ...) {}

namespace {

// The Linux fiscalsim behind a link, and COM5 mapped to that link.
class LinuxController : public wintest::LinuxController {
public:
    LinuxController() : wintest::LinuxController(FT_LINUX_FISCALSIM) {}
};

// COM1 bound to the port name, as -p takes it, and opened as the programs open it (also after an
// earlier port of this process was closed). *why: the reason when it does not open.
int OpenByName(const char* name, std::string* why) {
    PortChoice choice;
    std::string error;
    EXPECT_EQ(ParsePortArgument(name, &choice, &error), 0) << error;
    EXPECT_EQ(choice.com, 1);
    EXPECT_EQ(choice.device, name);
    EXPECT_EQ(ApplyPortChoice(choice, &error), 0) << error;
    return OpenBoundPort(1, why);
}

TEST(ComPort, ExchangeSpeedSearchAndTheDeviceGoneAndBack) {
    LinuxController controller;
    if (!controller.Available())
        GTEST_SKIP() << "no Linux fiscalsim at " FT_LINUX_FISCALSIM " (build the default preset)";
    ASSERT_TRUE(controller.Start("-0 -b 19200"));

    // COM5 by the Windows form of its device name, as -p takes it.
    std::string why;
    int h = OpenByName("\\\\.\\COM5", &why);
    ASSERT_GE(h, 0) << why;
    EXPECT_EQ(PortDevice(h), "\\\\.\\COM5");
    // Opened at 9600: the controller at 19200 does not understand; the search finds its speed,
    // which only the port's DCB can have set.
    long baud = 0;
    ASSERT_EQ(SearchPrn(h, &baud), 0);
    EXPECT_EQ(baud, 19200);
    uint16_t fiscal = 0, printer = 0xFFFF;
    char answer[500] = {};
    ASSERT_EQ(MandaPaqueteFiscal(h, "*", &fiscal, &printer, answer), 0);
    EXPECT_EQ(printer, 0u);
    EXPECT_EQ(std::string(answer).substr(0, 4), "0000");

    // The device goes away: the exchange fails at once and says why.
    ASSERT_TRUE(controller.Stop());
    EXPECT_LT(MandaPaqueteFiscal(h, "*", &fiscal, &printer, answer), 0);
    why.clear();
    EXPECT_TRUE(PortGone(h, &why) || PortCheckGone(h, &why));
    EXPECT_NE(why.find("se cortó"), std::string::npos) << why;
    // What the programs show names the port.
    std::string gone = PortGoneText(1);
    EXPECT_NE(gone.find("\\\\.\\COM5: el dispositivo ya no está"), std::string::npos) << gone;

    // It comes back: the port opens again on the same name, and the exchange goes through.
    ASSERT_TRUE(controller.Start("-0 -b 19200"));
    ASSERT_GE(ReopenPort(h, 19200, false, &why), 0) << why;
    ASSERT_EQ(MandaPaqueteFiscal(h, "*", &fiscal, &printer, answer), 0);
    EXPECT_EQ(std::string(answer).substr(0, 4), "0000");
    CloseCommFiscal(h);

    // By its short name too.
    h = OpenByName("COM5", &why);
    ASSERT_GE(h, 0) << why;
    ASSERT_EQ(SetBaudRate(h, 19200), 0);
    EXPECT_EQ(MandaPaqueteFiscal(h, "*", &fiscal, &printer, answer), 0);
    CloseCommFiscal(h);
}

TEST(ComPort, APortThatIsNotThereIsNamedWithTheReason) {
    std::string text;
    int h = OpenByName("COM9", &text);
    EXPECT_LT(h, 0);
    EXPECT_NE(text.find("COM9"), std::string::npos) << text;
    EXPECT_NE(text.find("no existe"), std::string::npos) << text;
}

}  // namespace
