// The names Windows takes for devices, refused wherever a name from outside becomes a file.
#include <gtest/gtest.h>

#include <string_view>

#include "util/dosfile.h"

namespace {

// The devices in any case; with an extension or a colon (which do not make a file of them); with
// the blanks and dots Windows drops at the end and the blanks before the extension; with the
// superscript digits, which count as digits.
TEST(ReservedDeviceNames, TheDevicesInEveryFormWindowsAccepts) {
    const char* reserved[] = {"CON",        "con",         "Con",
                              "PRN",        "AUX",         "NUL",
                              "nul",        "COM1",        "com5",
                              "COM9",       "LPT1",        "lpt4",
                              "LPT9",       "nul.txt",     "COM1.log",
                              "con.tar.gz", "PRN.",        "AUX:",
                              "com3:x",     "CON ",        "CON.",
                              "aux...",     "NUL . .",     "LPT3 .txt",
                              "prn   .log", "COM\xC2\xB9", "lpt\xC2\xB2.txt",
                              "COM\xC2\xB3"};
    for (const char* name : reserved) EXPECT_TRUE(os::IsReservedDeviceName(name)) << name;
}

TEST(ReservedDeviceNames, NamesThatOnlyLookLikeThem) {
    const char* files[] = {"",          ".",     "..",           "CONSOLE",   "CONX.txt",
                           "xCON",      " CON",  "con_1",        "NULL",      "AUXILIAR.txt",
                           "COM",       "LPT",   "COM10",        "lpt12.txt", "COM1a",
                           "COM1a.txt", "COMa",  "COM\xC2\xB4",  "COM\xC2",   "venta.txt",
                           ".con",      "..nul", "CON-venta.txt"};
    for (const char* name : files) EXPECT_FALSE(os::IsReservedDeviceName(name)) << name;
}

// The system reads a name only up to a NUL: what follows one cannot hide the device.
TEST(ReservedDeviceNames, ANulEndsTheName) {
    EXPECT_TRUE(os::IsReservedDeviceName(std::string_view("CON\0.txt", 8)));
    EXPECT_TRUE(os::IsReservedDeviceName(std::string_view("lpt1\0x", 6)));
    EXPECT_FALSE(os::IsReservedDeviceName(std::string_view("venta\0CON", 9)));
}

}  // namespace
