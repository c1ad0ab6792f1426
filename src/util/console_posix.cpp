// The text console on a POSIX terminal. Keys are read from the controlling terminal in raw mode and
// decoded to the PC keyboard's codes: printable characters arrive as their code page 437 byte
// (a character the code page lacks is refused and never returned), the cursor, page and function
// keys as 0 followed by their scan code, a lone Esc as 27, Enter as 13 and the erase key as 8.
// Screen control uses the ANSI sequences every terminal understands.
#include "util/console.h"

#include "util/codepage.h"
#include "util/fileio.h"
#include "util/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace os {
namespace {

int ttyFd = -1;  // /dev/tty when it could be opened
int inFd = 0;    // where keys come from
int outFd = 1;   // where direct console output goes
bool rawSet = false;
bool hookRegistered = false;
struct termios savedMode;
struct termios rawMode;
volatile sig_atomic_t screenEvent = 0;  // continued or resized: the screen wants redrawing
// A change of the terminal's size as a descriptor (SIGWINCH kept blocked and queued for it), read
// in the key wait; -1 when the system offers none and the handler alone reports it.
int resizeFd = -1;
void (*redrawHandler)() = nullptr;
void (*refusedHandler)() = nullptr;
unsigned char eraseChar = 0x7F;
bool inputEnded = false;

// Keys decoded but not yet returned (an extended key is two reads).
int pending[8];
int pendingCount = 0;

constexpr int kEscPauseMs = 60;  // a lone Esc: no further byte within this pause

// Takes the queued changes of size off their descriptor; true when there was one.
bool TakeResize() {
    if (resizeFd < 0) return false;
    bool any = false;
    signalfd_siginfo info;
    while (::read(resizeFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
    return any;
}

// One byte of input within timeoutMs (-1: no limit); -1 on time-out or at the end of input,
// -2 (only while waiting without limit) when the screen wants redrawing.
int ReadByte(int timeoutMs) {
    if (inputEnded) return -1;
    for (;;) {
        int fds[2] = {inFd, resizeFd};
        if (timeoutMs < 0) {
            if (TakeResize()) screenEvent = 1;
            if (screenEvent) return -2;
            int r = WaitReadableOrWoken(fds, resizeFd >= 0 ? 2 : 1, -1);
            if (r == -2 || r == 1) continue;
            if (r < 0) return -1;
        } else if (WaitReadable(fds, 1, timeoutMs) < 0) {
            return -1;
        }
        unsigned char b;
        ssize_t n = ::read(inFd, &b, 1);
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        inputEnded = true;  // end of input, or the terminal went away
        return -1;
    }
}

void Push(int a) {
    if (pendingCount < static_cast<int>(sizeof pending / sizeof pending[0]))
        pending[pendingCount++] = a;
}

int Pop() {
    int k = pending[0];
    --pendingCount;
    std::memmove(pending, pending + 1, sizeof(int) * static_cast<size_t>(pendingCount));
    return k;
}

// Scan code of a "CSI n ~" key, or 0.
int TildeKey(int n) {
    switch (n) {
    case 1:
    case 7: return 71;  // Home
    case 2: return 82;  // Insert
    case 3: return 83;  // Delete
    case 4:
    case 8: return 79;  // End
    case 5: return 73;  // PgUp
    case 6: return 81;  // PgDn
    case 11: return 59;
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;
    case 24: return 134;
    default: return 0;
    }
}

// Scan code of a key whose sequence ends in a letter (CSI or SS3 form), or 0.
int LetterKey(int c) {
    switch (c) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
    }
}

// After an Esc: decodes the rest of an escape sequence. Returns the scan code of the key,
// 0 for a sequence that names no key of the PC keyboard (dropped), or -1 for a lone Esc.
int DecodeEscape() {
    int c = ReadByte(kEscPauseMs);
    if (c < 0) return -1;
    if (c == 'O') {
        int f = ReadByte(kEscPauseMs);
        return f < 0 ? 0 : LetterKey(f);
    }
    if (c != '[') {
        // Esc followed by another key (typed quickly, or Alt+key): the Esc, then that key.
        Push(27);
        if (c < 0x80) Push(c == 0x7F || c == eraseChar ? 8 : c == '\r' ? 13 : c);
        return -2;
    }
    int f = ReadByte(kEscPauseMs);
    if (f == '[') {  // Linux console F1..F5: ESC [ [ A..E
        int g = ReadByte(kEscPauseMs);
        return (g >= 'A' && g <= 'E') ? 59 + (g - 'A') : 0;
    }
    int first = -1, cur = -1;
    bool firstDone = false;
    for (int guard = 0; f >= 0 && guard < 32; ++guard) {
        if (f >= '0' && f <= '9') {
            cur = (cur < 0 ? 0 : cur * 10) + (f - '0');
            if (cur > 1000) cur = 1000;
        } else if (f == ';') {
            if (!firstDone) {
                first = cur;
                firstDone = true;
            }
            cur = -1;
        } else if (f >= 0x40 && f <= 0x7E) {
            if (!firstDone) first = cur;
            if (f == '~') return TildeKey(first);
            return LetterKey(f);
        }
        f = ReadByte(kEscPauseMs);
    }
    return 0;
}

bool ttyTried = false;

// Ctrl-Z: the terminal gets its own settings back while the program is stopped.
extern "C" void OnStop(int) {
    int savedErrno = errno;
    if (rawSet) tcsetattr(ttyFd, TCSANOW, &savedMode);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    sigaction(SIGTSTP, &mine, nullptr);
    errno = savedErrno;
}

// fg (or any continuation): key-by-key mode again, and a redraw at the next key wait.
extern "C" void OnContinue(int) {
    int savedErrno = errno;
    if (rawSet) tcsetattr(ttyFd, TCSANOW, &rawMode);
    screenEvent = 1;
    WakeWaits();
    errno = savedErrno;
}

extern "C" void OnResize(int) {
    screenEvent = 1;
    WakeWaits();
}

void InstallScreenSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnStop;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = OnContinue;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = OnResize;  // should a thread that does not block it take one
    sigaction(SIGWINCH, &action, nullptr);
    // The key wait reads changes of size from a descriptor: blocked, the signal stays queued
    // in the kernel until the wait takes it, whatever the program was doing when it came (the
    // first draw, say), so no change of size is ever missed.
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    if (pthread_sigmask(SIG_BLOCK, &winch, nullptr) == 0) {
        resizeFd = signalfd(-1, &winch, SFD_NONBLOCK | SFD_CLOEXEC);
        if (resizeFd < 0) pthread_sigmask(SIG_UNBLOCK, &winch, nullptr);
    }
}

// Opens the controlling terminal once, without changing its mode; falls back to standard
// input and output when there is none.
void EnsureTty() {
    if (ttyTried) return;
    ttyTried = true;
    ttyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ttyFd < 0) return;
    outFd = ttyFd;
    // Keys are read through a non-blocking descriptor of their own: a key the terminal has
    // announced can vanish before it is read (Ctrl-C flushes the typed input), and a blocking
    // read would then wait past the interrupt it raised.
    int keys = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    inFd = keys >= 0 ? keys : ttyFd;
}

}  // namespace

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool ConsoleOpen() {
    EnsureTty();
    if (!hookRegistered) {
        hookRegistered = true;
        std::atexit(ConsoleClose);
    }
    if (ttyFd < 0) return false;
    if (!rawSet && tcgetattr(ttyFd, &savedMode) == 0) {
        struct termios raw = savedMode;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        raw.c_lflag |= ISIG;  // Ctrl-C still interrupts
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (savedMode.c_cc[VERASE] != _POSIX_VDISABLE) eraseChar = savedMode.c_cc[VERASE];
        rawMode = raw;
        if (tcsetattr(ttyFd, TCSANOW, &raw) == 0) {
            rawSet = true;
            InstallScreenSignals();
        }
    }
    return true;
}

void ConsoleClose() {
    std::fflush(stdout);
    if (rawSet && ttyFd >= 0) {
        rawSet = false;
        tcsetattr(ttyFd, TCSANOW, &savedMode);
    }
}

void SetRedrawHandler(void (*handler)()) {
    redrawHandler = handler;
}
void SetKeyRefusedHandler(void (*handler)()) {
    refusedHandler = handler;
}

bool TerminalSize(int* columns, int* rows) {
    EnsureTty();
    struct winsize ws {};
    if (ttyFd < 0 || ioctl(ttyFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

void ClearScreen() {
    ConsoleWrite("\x1b[H\x1b[2J");
}

void GotoXY(int column, int row) {
    char seq[32];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row < 1 ? 1 : row, column < 1 ? 1 : column);
    ConsoleWrite(seq);
}

void ConsoleWrite(const char* text) {
    EnsureTty();
    std::fflush(stdout);  // what went to standard output comes first on the screen
    WriteAll(outFd, text);
}

void WriteOutput(const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

int Getch() {
    EnsureTty();
    std::fflush(stdout);
    for (;;) {
        if (pendingCount > 0) return Pop();
        int b = ReadByte(-1);
        if (b == -2) {
            screenEvent = 0;
            if (redrawHandler) redrawHandler();
            continue;
        }
        if (b < 0) return 27;  // the input has ended: as Esc
        if (b == 0x1B) {
            int k = DecodeEscape();
            if (k == -1) return 27;
            if (k > 0) {
                Push(k);
                return 0;
            }
            continue;  // an unknown sequence, or keys now pending
        }
        if (b == eraseChar || b == 0x7F || b == 0x08) return 8;
        if (b < 0x80) return b;
        // A UTF-8 character: its code page 437 byte, or refused.
        unsigned char seq[4] = {static_cast<unsigned char>(b), 0, 0, 0};
        int need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = need > 0;
        for (int i = 1; ok && i < need; ++i) {
            int c = ReadByte(kEscPauseMs);
            if (c < 0 || (c & 0xC0) != 0x80)
                ok = false;
            else
                seq[i] = static_cast<unsigned char>(c);
        }
        if (!ok) continue;
        int len;
        long cp = util::DecodeUtf8(seq, static_cast<size_t>(need), &len);
        int code = cp < 0 ? -1 : util::Cp437Of(static_cast<unsigned>(cp));
        if (code >= 0x80) return code;
        // Not in the code page: the key is refused, and the program may say so.
        if (refusedHandler) refusedHandler();
    }
}

bool KeyWaiting() {
    EnsureTty();
    ExitIfSignalled();
    if (pendingCount > 0 || inputEnded) return true;
    int fds[1] = {inFd};
    return WaitReadable(fds, 1, 0) == 0;
}

}  // namespace os
