// Console functions of the tester and its line editor.
#include "kolta/kolta.h"

#include "util/console.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char Buffer[300];

namespace {

char BufShow[500];
const ConsoleHooks* hooks = nullptr;

// What the screen shows since it was last cleared, to draw it again after Ctrl-Z/fg or a
// change of size. Bounded: a screen that keeps scrolling keeps only its latest part.
std::string screenText;
constexpr size_t kScreenTextMax = 64 * 1024;

void Remember(const char* text, size_t length) {
    screenText.append(text, length);
    if (screenText.size() > kScreenTextMax) {
        size_t cut = screenText.find('\n', screenText.size() - kScreenTextMax / 2);
        screenText.erase(
            0, cut == std::string::npos ? screenText.size() - kScreenTextMax / 2 : cut + 1);
    }
}

void WriteOut(const char* text, size_t length) {
    Remember(text, length);
    if (hooks) {
        hooks->write(text, length);
        return;
    }
    os::WriteOutput(text, length);
}

// Unicode glyphs of the code page's control positions 1..31, as the PC screen shows them.
const char* const kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

}  // namespace

void SetConsoleHooks(const ConsoleHooks* h) {
    hooks = h;
}

void ClearScreen() {
    screenText.clear();
    if (hooks)
        hooks->clear();
    else
        os::ClearScreen();
}

void GotoXY(int column, int row) {
    char seq[32];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
    Remember(seq, std::strlen(seq));
    if (hooks)
        hooks->gotoxy(column, row);
    else
        os::GotoXY(column, row);
}

std::string ScreenSizeNote() {
    int columns = 0, rows = 0;
    if (hooks || !os::TerminalSize(&columns, &rows)) return "";
    if (columns >= kScreenColumns && rows >= kScreenRows) return "";
    char text[160];
    std::snprintf(text, sizeof text,
                  "kolta necesita una pantalla de %dx%d como mínimo; esta mide %dx%d. Agrándela.",
                  kScreenColumns, kScreenRows, columns, rows);
    return text;
}

void Redraw() {
    if (hooks) return;
    os::ClearScreen();
    std::string small = ScreenSizeNote();
    if (!small.empty()) {
        os::ConsoleWrite(small.c_str());
        return;
    }
    os::ConsoleWrite(screenText.c_str());
}

bool AtLineStart() {
    return screenText.empty() || screenText.back() == '\n';
}

void Note(const char* text) {
    std::string seq = "\a";
    if (!hooks) {
        // On the last row, then the cursor back where it was: the screen below is kept.
        int columns = kScreenColumns, rows = kScreenRows;
        os::TerminalSize(&columns, &rows);
        seq +=
            "\x1b"
            "7\x1b[" +
            std::to_string(rows) + ";1H\x1b[2K";
        seq += text;
        seq +=
            "\x1b"
            "8";
        os::ConsoleWrite(seq.c_str());
        return;
    }
    hooks->direct((seq + "<NOTE " + text + ">").c_str());
}

void ShowLine(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(BufShow, sizeof BufShow, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof BufShow) {
        WriteOut(BufShow, static_cast<size_t>(n));
        return;
    }
    // A message longer than the buffer (a long command or answer) is shown whole.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    WriteOut(big.data(), static_cast<size_t>(n));
}

void ConsoleEcho(const char* text) {
    Remember(text, std::strlen(text));
    if (hooks)
        hooks->direct(text);
    else
        os::ConsoleWrite(text);
}

int TypedKey() {
    if (hooks) return hooks->getch();
    return os::Getch();
}

int Getch() {
    for (;;) {
        int k = TypedKey();
        // Below the size the screens need, the note saying so is all the screen shows: a key
        // would act on a menu or a question nobody can see (a command sent, a decommissioning
        // confirmed). Esc keeps its meaning; any other key is refused with a bell.
        if (k == 27 || ScreenSizeNote().empty()) return k;
        if (k == 0) TypedKey();  // an extended key's scan code goes with it
        os::ConsoleWrite("\a");
    }
}

bool KeyWaiting() {
    if (hooks) return hooks->keyWaiting();
    return os::KeyWaiting();
}

int WaitKey(const char* msg) {
    if (msg) ShowLine("%s", msg);
    int k;
    while ((k = Getch()) == 0) {
        k = Getch();  // an extended key: its scan code
        if (k != 0) break;
    }
    return k;
}

char* Ask(const char* msg, int* len) {
    return AskLimited(msg, len, static_cast<int>(sizeof Buffer) - 1);
}

char* AskLimited(const char* msg, int* len, int maxLength, const char* fullNote) {
    if (maxLength > static_cast<int>(sizeof Buffer) - 1) maxLength = sizeof Buffer - 1;
    if (maxLength < 0) maxLength = 0;
    ShowLine("%s", msg);
    int n = 0;
    for (;;) {
        int k = Getch();
        if (k == 27) throw KoltaAbort{};
        if (k == 0) {  // extended keys are not part of a line
            Getch();
            continue;
        }
        if (k == 8) {
            if (n > 0) {
                --n;
                ShowLine("\b \b");
            }
            continue;
        }
        if (k == 13 || k == 10) break;
        if (n >= maxLength) {  // the field is full: further keys are refused, and felt
            Note(fullNote ? fullNote : "Campo lleno: no se aceptan más caracteres.");
            continue;
        }
        Buffer[n++] = static_cast<char>(k);
        char one[2] = {static_cast<char>(k), '\0'};
        ConsoleEcho(Scr(one).c_str());
    }
    ShowLine("\n");
    Buffer[n] = '\0';
    if (len) *len = n;
    return Buffer;
}

std::string Scr(const char* cp437) {
    std::string out;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(cp437); *s; ++s) {
        unsigned char c = *s;
        if (c == '\n' || c == '\r' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += kControlGlyphs[c];
        } else if (c == 0x7F) {
            out += "⌂";
        } else {
            char in[2] = {static_cast<char>(c), '\0'};
            char enc[8];
            os::Cp437ToUtf8(in, enc, sizeof enc);
            out += enc;
        }
    }
    return out;
}

namespace {

// Length of the whole UTF-8 character at s (a lead byte and its continuation bytes), or 0 when
// the bytes there are not one.
int Utf8CharLength(const unsigned char* s) {
    int n = s[0] >= 0xC2 && s[0] <= 0xDF   ? 2
            : s[0] >= 0xE0 && s[0] <= 0xEF ? 3
            : s[0] >= 0xF0 && s[0] <= 0xF4 ? 4
                                           : 0;
    for (int i = 1; i < n; ++i)  // stops at the NUL, which is no continuation byte
        if ((s[i] & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string ScrTrace(const char* text) {
    std::string out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        int n = *s >= 0x80 ? Utf8CharLength(s) : 0;
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
            s += n;
            continue;
        }
        char one[2] = {static_cast<char>(*s), '\0'};
        out += Scr(one);
        ++s;
    }
    return out;
}

std::string CodeChar(unsigned char code) {
    if (code == 0) return " ";
    char in[2] = {static_cast<char>(code), '\0'};
    return Scr(in);
}

std::string RightAligned(const char* utf8, int width) {
    std::string cut;
    int chars = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8); *s; ++s) {
        if ((*s & 0xC0) != 0x80) {
            if (chars == width) break;
            ++chars;
        }
        cut += static_cast<char>(*s);
    }
    return std::string(static_cast<size_t>(width - chars), ' ') + cut;
}

long LeadingDecimal(const char* text) {
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return v;
}
