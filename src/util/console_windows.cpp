// The text console on Windows: the console's own input and output (CONIN$ and CONOUT$, whatever
// standard input and output are redirected to). Keys are read as the console's key events and
// decoded to the PC keyboard's codes (console_keys.cpp); a change of the window's size arrives
// among them. Output is UTF-8 with the virtual-terminal sequences of the POSIX terminal; the
// modes and code pages the console had are restored on every way out.
#include "util/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/console_keys.h"
#include "util/os.h"
#include "util/win32.h"

namespace os {
namespace {

HANDLE conIn = INVALID_HANDLE_VALUE;
HANDLE conOut = INVALID_HANDLE_VALUE;
bool tried = false;
bool rawSet = false;
bool hookRegistered = false;
DWORD savedInMode = 0, savedOutMode = 0;
UINT savedInCp = 0, savedOutCp = 0;
bool virtualTerminal = false;  // the console takes the sequences itself
bool inputEnded = false;
void (*redrawHandler)() = nullptr;
void (*refusedHandler)() = nullptr;

int pending[64];
int pendingCount = 0;

void Push(int k) {
    if (pendingCount < static_cast<int>(sizeof pending / sizeof pending[0]))
        pending[pendingCount++] = k;
}

int Pop() {
    int k = pending[0];
    --pendingCount;
    std::memmove(pending, pending + 1, sizeof(int) * static_cast<size_t>(pendingCount));
    return k;
}

void EnsureConsole() {
    if (tried) return;
    tried = true;
    conIn = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    conOut = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (conIn != INVALID_HANDLE_VALUE && !GetConsoleMode(conIn, &mode)) {
        CloseHandle(conIn);
        conIn = INVALID_HANDLE_VALUE;
    }
    if (conOut != INVALID_HANDLE_VALUE && !GetConsoleMode(conOut, &mode)) {
        CloseHandle(conOut);
        conOut = INVALID_HANDLE_VALUE;
    }
}

// One event taken from the console's input: keys to pending, a refused character to its handler;
// true when the window changed size.
bool Take(const INPUT_RECORD& record) {
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) return true;
    if (record.EventType != KEY_EVENT) return false;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    ConsoleKeyEvent event;
    event.down = key.bKeyDown != 0;
    event.virtualKey = key.wVirtualKeyCode;
    event.character = static_cast<uint16_t>(key.uChar.UnicodeChar);
    int codes[2];
    int n = PcKeysOf(event, codes);
    if (n < 0) {
        if (refusedHandler) refusedHandler();
        return false;
    }
    int repeat = key.wRepeatCount < 1 ? 1 : key.wRepeatCount > 16 ? 16 : key.wRepeatCount;
    for (int r = 0; r < repeat; ++r)
        for (int i = 0; i < n; ++i) Push(codes[i]);
    return false;
}

// Reads what the console's input holds (waiting until it holds something); false when the console
// is gone.
bool ReadEvents() {
    INPUT_RECORD records[16];
    DWORD n = 0;
    if (!ReadConsoleInputW(conIn, records, 16, &n)) return false;
    bool resized = false;
    for (DWORD i = 0; i < n; ++i) resized = Take(records[i]) || resized;
    if (resized && redrawHandler) redrawHandler();
    return true;
}

void WriteWide(HANDLE console, std::string_view text) {
    std::wstring wide = win::Wide(text);
    const wchar_t* p = wide.c_str();
    size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (!WriteConsoleW(console, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void WriteWide(const char* text) {
    WriteWide(conOut, text);
}

// The bytes of a UTF-8 character begun at the end of text and not yet whole: they wait for the
// next write, so that a character split between two writes is not shown as two wrong ones.
size_t IncompleteTail(std::string_view text) {
    size_t n = text.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) != 0x80) {  // the lead byte: how long its character is
            size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return need > back ? back : 0;
        }
    }
    return 0;
}

std::string outputCarry;  // see IncompleteTail

}  // namespace

bool StdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ConsoleOpen() {
    EnsureConsole();
    if (!hookRegistered) {
        hookRegistered = true;
        std::atexit(ConsoleClose);
    }
    if (conIn == INVALID_HANDLE_VALUE || conOut == INVALID_HANDLE_VALUE) return false;
    if (!rawSet && GetConsoleMode(conIn, &savedInMode) && GetConsoleMode(conOut, &savedOutMode)) {
        savedInCp = GetConsoleCP();
        savedOutCp = GetConsoleOutputCP();
        // Key by key, no echo; Ctrl-C still reaches the control handler (the interrupt); a change of
        // the window's size comes as an event. Quick edit is left as it was.
        DWORD in = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS |
                   (savedInMode & ENABLE_QUICK_EDIT_MODE);
        SetConsoleMode(conIn, in);
        virtualTerminal = SetConsoleMode(conOut, savedOutMode | ENABLE_PROCESSED_OUTPUT |
                                                     ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        if (!virtualTerminal) SetConsoleMode(conOut, savedOutMode | ENABLE_PROCESSED_OUTPUT);
        // What the program writes to standard output is UTF-8, as on the POSIX terminal.
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleCP(CP_UTF8);
        rawSet = true;
    }
    return true;
}

void ConsoleClose() {
    std::fflush(stdout);
    if (!rawSet) return;
    rawSet = false;
    SetConsoleMode(conIn, savedInMode);
    SetConsoleMode(conOut, savedOutMode);
    if (savedOutCp != 0) SetConsoleOutputCP(savedOutCp);
    if (savedInCp != 0) SetConsoleCP(savedInCp);
}

void SetRedrawHandler(void (*handler)()) {
    redrawHandler = handler;
}
void SetKeyRefusedHandler(void (*handler)()) {
    refusedHandler = handler;
}

bool TerminalSize(int* columns, int* rows) {
    EnsureConsole();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (conOut == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(conOut, &info)) return false;
    int c = info.srWindow.Right - info.srWindow.Left + 1;
    int r = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (c <= 0 || r <= 0) return false;
    *columns = c;
    *rows = r;
    return true;
}

void ClearScreen() {
    EnsureConsole();
    if (virtualTerminal || conOut == INVALID_HANDLE_VALUE) {
        ConsoleWrite("\x1b[H\x1b[2J");
        return;
    }
    // A console without the sequences: the buffer blanked and the cursor home through its API.
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(conOut, &info)) return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done = 0;
    COORD home = {0, 0};
    FillConsoleOutputCharacterW(conOut, L' ', cells, home, &done);
    FillConsoleOutputAttribute(conOut, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(conOut, home);
}

void GotoXY(int column, int row) {
    EnsureConsole();
    if (virtualTerminal || conOut == INVALID_HANDLE_VALUE) {
        char seq[32];
        std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row < 1 ? 1 : row, column < 1 ? 1 : column);
        ConsoleWrite(seq);
        return;
    }
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(conOut, &info)) return;
    COORD at = {static_cast<SHORT>(info.srWindow.Left + (column < 1 ? 0 : column - 1)),
                static_cast<SHORT>(info.srWindow.Top + (row < 1 ? 0 : row - 1))};
    SetConsoleCursorPosition(conOut, at);
}

void ConsoleWrite(const char* text) {
    EnsureConsole();
    std::fflush(stdout);  // what went to standard output comes first on the screen
    if (conOut != INVALID_HANDLE_VALUE) {
        WriteWide(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void WriteOutput(const char* text, std::size_t length) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
        std::fwrite(text, 1, length, stdout);  // a file or a pipe takes the bytes as they are
        std::fflush(stdout);
        return;
    }
    std::fflush(stdout);  // what went there before comes first
    std::string whole = outputCarry;
    whole.append(text, length);
    size_t keep = IncompleteTail(whole);
    outputCarry = whole.substr(whole.size() - keep);
    whole.resize(whole.size() - keep);
    WriteWide(out, whole);
}

int Getch() {
    EnsureConsole();
    std::fflush(stdout);
    for (;;) {
        if (pendingCount > 0) return Pop();
        if (inputEnded || conIn == INVALID_HANDLE_VALUE) return 27;  // no more input: as Esc
        Waitable in = reinterpret_cast<Waitable>(conIn);
        int r = WaitAnyOrWoken(&in, 1, -1);
        if (r == -2) continue;
        if (r < 0 || !ReadEvents()) inputEnded = true;
    }
}

bool KeyWaiting() {
    EnsureConsole();
    ExitIfSignalled();
    if (pendingCount > 0 || inputEnded) return true;
    if (conIn == INVALID_HANDLE_VALUE) return false;
    // Events that give no key (keys released, a change of size, the mouse) are taken out of the way,
    // so that the question is answered for keys alone.
    for (;;) {
        INPUT_RECORD record;
        DWORD n = 0;
        if (!PeekConsoleInputW(conIn, &record, 1, &n) || n == 0) return false;
        if (record.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            ConsoleKeyEvent event{key.bKeyDown != 0, key.wVirtualKeyCode,
                                  static_cast<uint16_t>(key.uChar.UnicodeChar)};
            int codes[2];
            if (PcKeysOf(event, codes) != 0) return true;
        }
        if (!ReadEvents()) {
            inputEnded = true;
            return true;
        }
        if (pendingCount > 0) return true;
    }
}

}  // namespace os
