// The keys of the Windows console as the PC keyboard's codes: what console_windows.cpp makes of
// each key event that ReadConsoleInput hands it. A function of the event alone, so that it is
// tested on every platform.
#pragma once
#include <cstdint>

namespace os {

// A key event of the console (KEY_EVENT_RECORD's fields that matter).
struct ConsoleKeyEvent {
    bool down = true;
    uint16_t virtualKey = 0;  // VK_*
    uint16_t character = 0;   // the UTF-16 unit the key typed, 0 for none
};

// The PC codes of one key event into codes: the count (1, or 2 for an extended key: 0 and its scan
// code, PgUp 73, PgDn 81); 0 when the event gives no key (a key released, Shift alone, the second
// half of a character beyond the code page's plane); -1 when it typed a character that code page
// 437 lacks (refused). Esc is 27, Enter 13, the erase key 8.
int PcKeysOf(const ConsoleKeyEvent& event, int codes[2]);

}  // namespace os
