// The Windows console's key events as the PC keyboard's codes.
#include <gtest/gtest.h>

#include <vector>

#include "util/console_keys.h"

namespace {

// Both slots start at -7, which no case below expects, so a code counted but not written would
// show up in the comparison. A negative count becomes {-1}, which keeps a refused character apart
// from an event that yields no codes, {}.
std::vector<int> Keys(bool down, uint16_t vk, uint16_t ch) {
    int codes[2] = {-7, -7};
    int n = os::PcKeysOf(os::ConsoleKeyEvent{down, vk, ch}, codes);
    if (n < 0) return {-1};
    return std::vector<int>(codes, codes + n);
}

TEST(ConsoleKeys, EventsAsPcCodes) {
    struct Case {
        const char* what;
        bool down;
        uint16_t vk, ch;
        // Keys without a character give two codes, 0 and then the key's number: PgUp is {0, 73}. A
        // surrogate pair is refused once, at its first half; the second half gives {}, not another
        // -1.
        std::vector<int> codes;
    } cases[] = {
        {"PgUp", true, 0x21, 0, {0, 73}},
        {"PgDn", true, 0x22, 0, {0, 81}},
        {"Home", true, 0x24, 0, {0, 71}},
        {"Up", true, 0x26, 0, {0, 72}},
        {"Delete", true, 0x2E, 0, {0, 83}},
        {"F1", true, 0x70, 0, {0, 59}},
        {"F10", true, 0x79, 0, {0, 68}},
        {"F12", true, 0x7B, 0, {0, 134}},
        {"Esc", true, 0x1B, 0x1B, {27}},
        {"Enter", true, 0x0D, 0x0D, {13}},
        {"erase", true, 0x08, 0x08, {8}},
        {"a", true, 0x41, 'a', {'a'}},
        {"$", true, 0x34, '$', {'$'}},
        {"é in code page 437", true, 0x45, 0x00E9, {0x82}},
        {"ñ in code page 437", true, 0x4E, 0x00F1, {0xA4}},
        {"euro: not in the code page", true, 0x45, 0x20AC, {-1}},
        {"first half beyond the plane", true, 0, 0xD83D, {-1}},
        {"its second half", true, 0, 0xDE00, {}},
        {"a key released", false, 0x22, 0, {}},
        {"Shift alone", true, 0x10, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Keys(c.down, c.vk, c.ch), c.codes) << c.what;
}

}  // namespace
