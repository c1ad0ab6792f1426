#include "util/console_keys.h"

#include "util/codepage.h"

namespace os {
namespace {

// The virtual-key codes of the keys that the PC keyboard reports as extended.
constexpr uint16_t kVkBack = 0x08, kVkReturn = 0x0D, kVkEscape = 0x1B;
constexpr uint16_t kVkPrior = 0x21, kVkF1 = 0x70;

// Scan code of an extended key, or 0.
int ScanCode(uint16_t vk) {
    switch (vk) {
    case kVkPrior: return 73;  // PgUp
    case 0x22: return 81;      // PgDn (VK_NEXT)
    case 0x23: return 79;      // End
    case 0x24: return 71;      // Home
    case 0x25: return 75;      // Left
    case 0x26: return 72;      // Up
    case 0x27: return 77;      // Right
    case 0x28: return 80;      // Down
    case 0x2D: return 82;      // Insert
    case 0x2E: return 83;      // Delete
    case 0x7A: return 133;     // F11
    case 0x7B: return 134;     // F12
    default: return vk >= kVkF1 && vk < kVkF1 + 10 ? 59 + (vk - kVkF1) : 0;  // F1..F10
    }
}

}  // namespace

int PcKeysOf(const ConsoleKeyEvent& event, int codes[2]) {
    if (!event.down) return 0;
    if (int scan = ScanCode(event.virtualKey); scan != 0) {
        codes[0] = 0;
        codes[1] = scan;
        return 2;
    }
    switch (event.virtualKey) {
    case kVkEscape: codes[0] = 27; return 1;
    case kVkReturn: codes[0] = 13; return 1;
    case kVkBack: codes[0] = 8; return 1;
    default: break;
    }
    uint16_t c = event.character;
    if (c == 0) return 0;
    if (c >= 0xDC00 && c <= 0xDFFF) return 0;  // its first half was refused already
    if (c >= 0xD800 && c <= 0xDBFF) return -1;  // beyond the first plane: not in the code page
    if (c < 0x80) {
        codes[0] = c == 0x7F ? 8 : c;
        return 1;
    }
    int code = util::Cp437Of(c);
    if (code < 0x80) return -1;
    codes[0] = code;
    return 1;
}

}  // namespace os
