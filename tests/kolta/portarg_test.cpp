// The -p argument as both programs read it: COM numbers, device paths, the built-in controller,
// and numbers outside 1..4 named as typed and never taken for another COM.
#include <gtest/gtest.h>

#include <string>

#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "portsel/portsel.h"

namespace {

TEST(PortArgument, ParsedAndCheckedAlikeForBothPrograms) {
    struct Case {
        const char* arg;
        int result;  // ParsePortArgument
        int com;
        bool inRange;
        const char* named;  // in the out-of-range text, or "" when in range
    } cases[] = {
        {"1", 0, 1, true, ""},
        {"4", 0, 4, true, ""},
        {"2x", 0, 2, true, ""},
        {"0", 0, 0, false, "COM0:"},
        {"abc", 0, 0, false, "COM0:"},
        {"5", 0, 5, false, "COM5:"},
        {"-3", 0, -3, false, "COM-3:"},
        {"65537", 0, -1, false, "COM65537:"},            // would wrap to 1 in 16 bits
        {"4294967297", 0, -1, false, "COM4294967297:"},  // would wrap to 1 in 32 bits
        {"99999999999999999999999", 0, -1, false, "COM99999999999999999999999:"},
        {"/dev/ttyUSB0", 0, 1, true, ""},
        {"sim:mx7", 0, 1, true, ""},
        {"sim:xyz", -1, 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        PortChoice p;
        std::string error;
        ASSERT_EQ(ParsePortArgument(c.arg, &p, &error), c.result) << error;
        EXPECT_EQ(p.com, c.com);
        EXPECT_EQ(PortInRange(p), c.inRange);
        if (c.result < 0 || c.inRange) continue;
        std::string text = PortOutOfRangeText(p);
        EXPECT_EQ(text.find(c.named), 0u) << text;
        // Applying it binds nothing and says the same.
        pc::ResetForTests();
        pc::BindComDevice(1, "/dev/null");
        std::string applied;
        EXPECT_EQ(ApplyPortChoice(p, &applied), -1);
        EXPECT_EQ(applied, text);
        EXPECT_EQ(pc::ComDevice(1), "");
    }
    pc::ResetForTests();
}

}  // namespace
