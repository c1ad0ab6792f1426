// The Windows console under wine, given a terminal (the test runs inside script(1)): the console
// layer's keys read from the console's input, the size, the modes restored; and kolta.exe driven
// through the same console against the built-in controller, its screen read back from the
// console's buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "util/console.h"

namespace {

HANDLE ConIn() {
    return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

void Key(HANDLE in, WORD vk, wchar_t ch, bool down = true) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    DWORD n;
    WriteConsoleInputW(in, &r, 1, &n);
}

void Press(HANDLE in, WORD vk, wchar_t ch) {
    Key(in, vk, ch, true);
    Key(in, vk, ch, false);
}

// What the console shows since the screen was last cleared, as one run of text: the rows of its
// buffer up to the cursor's, joined without breaks (a line longer than the width goes on in the
// next row). wine's console keeps the virtual-terminal sequences it is given as characters of its
// buffer instead of acting on them (the terminal around it acts on them when it draws): the text
// after the last "clear the screen" is what the screen shows, with the other sequences left out.
std::string Screen() {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    std::wstring all;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        int width = info.dwSize.X;
        std::vector<wchar_t> row(static_cast<size_t>(width));
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD n = 0;
            ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(width), COORD{0, y}, &n);
            all.append(row.data(), n);
        }
    }
    CloseHandle(out);
    size_t cleared = all.rfind(L"\x1b[2J");
    if (cleared != std::wstring::npos) all.erase(0, cleared + 4);
    std::wstring shown;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == L'\x1b' && i + 1 < all.size() && all[i + 1] == L'[') {
            i += 2;
            while (i < all.size() && !(all[i] >= L'@' && all[i] <= L'~')) ++i;
            continue;
        }
        shown += all[i];
    }
    int len = WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), static_cast<int>(shown.size()),
                                  nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), static_cast<int>(shown.size()), text.data(), len,
                        nullptr, nullptr);
    return text;
}

// Waits (30 s at most) until the screen shows what, or the program has ended.
bool ScreenShows(HANDLE program, const std::string& what) {
    for (int i = 0; i < 300; ++i) {
        if (Screen().find(what) != std::string::npos) return true;
        if (WaitForSingleObject(program, 100) == WAIT_OBJECT_0) break;
    }
    return Screen().find(what) != std::string::npos;
}

int g_redraws = 0, g_refused = 0;

TEST(Console, KeysFromTheConsolesInputAndModesRestored) {
    HANDLE in = ConIn();
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << "no console: run inside a terminal";
    DWORD before = 0;
    ASSERT_TRUE(GetConsoleMode(in, &before));
    ASSERT_TRUE(os::ConsoleOpen());
    DWORD raw = 0;
    GetConsoleMode(in, &raw);
    EXPECT_EQ(raw & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);  // key by key, no echo
    EXPECT_NE(raw & ENABLE_PROCESSED_INPUT, 0u);                    // Ctrl-C still interrupts
    int columns = 0, rows = 0;
    ASSERT_TRUE(os::TerminalSize(&columns, &rows));
    EXPECT_EQ(columns, 80);
    EXPECT_EQ(rows, 24);

    os::SetRedrawHandler([] { ++g_redraws; });
    os::SetKeyRefusedHandler([] { ++g_refused; });
    EXPECT_FALSE(os::KeyWaiting());
    Press(in, VK_NEXT, 0);
    Key(in, VK_SHIFT, 0);  // no key of its own
    Press(in, 'A', L'a');
    Press(in, 'E', L'\u20ac');  // the euro: refused
    Press(in, 'E', L'\u00e9');
    INPUT_RECORD resize{};
    resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
    resize.Event.WindowBufferSizeEvent.dwSize = COORD{100, 30};
    DWORD n;
    WriteConsoleInputW(in, &resize, 1, &n);
    Press(in, VK_ESCAPE, 27);
    EXPECT_TRUE(os::KeyWaiting());
    std::vector<int> keys;
    for (int i = 0; i < 5; ++i) keys.push_back(os::Getch());
    EXPECT_EQ(keys, (std::vector<int>{0, 81, 'a', 0x82, 27}));
    EXPECT_EQ(g_refused, 1);
    EXPECT_EQ(g_redraws, 1);
    EXPECT_FALSE(os::KeyWaiting());

    os::ConsoleClose();
    DWORD after = 0;
    GetConsoleMode(in, &after);
    EXPECT_EQ(after, before);
    CloseHandle(in);
}

// The program's text in UTF-8 reaches the console's cells as the characters written, also when a
// character is split between two writes (the screens are written in pieces).
TEST(Console, OutputInUtf8ShowsItsCharacters) {
    ASSERT_TRUE(os::ConsoleOpen());
    const std::string text = "Salida: P\u00e1gina \u2713 a\u00f1o \u20ac fin\n";
    size_t split = text.find("\u2713") + 1;  // inside the check mark's three bytes
    os::WriteOutput(text.data(), split);
    os::WriteOutput(text.data() + split, text.size() - split);
    std::string screen = Screen();
    EXPECT_NE(screen.find("Salida: P\u00e1gina \u2713 a\u00f1o \u20ac fin"), std::string::npos)
        << screen;
    os::ConsoleClose();
}

TEST(KoltaExe, MenuPagesAndEscOnTheBuiltInController) {
    HANDLE in = ConIn();
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << "no console: run inside a terminal";
    DWORD before = 0;
    GetConsoleMode(in, &before);
    FlushConsoleInputBuffer(in);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = "\"" KOLTA_EXE "\" -p sim -m lk50";
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    EXPECT_TRUE(ScreenShows(pi.hProcess, "Página 1/3")) << Screen();
    EXPECT_TRUE(ScreenShows(pi.hProcess, "Imp: QTR/LK-50V")) << Screen();
    Press(in, VK_NEXT, 0);
    EXPECT_TRUE(ScreenShows(pi.hProcess, "Página 2/3")) << Screen();
    // A command: the status request, answered by the built-in controller.
    Press(in, '1', L'1');
    EXPECT_TRUE(ScreenShows(pi.hProcess, "Fiscal Status")) << Screen();
    Press(in, VK_RETURN, L'\r');
    EXPECT_TRUE(ScreenShows(pi.hProcess, "Página 2/3")) << Screen();  // back to its page
    Press(in, VK_ESCAPE, 27);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0) << Screen();
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    DWORD after = 0;
    GetConsoleMode(in, &after);
    EXPECT_EQ(after, before);  // the console as kolta found it
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(in);
}

}  // namespace
