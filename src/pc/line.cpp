// The host lines behind the UARTs: a serial device or a pseudo-terminal per COM number. The
// divisor and LCR become the device's termios, MCR's DTR and RTS its modem lines; what the
// device receives enters the UART's receive FIFO, what the program writes to THR leaves in one
// write() before the program next waits or polls.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/machine.h"
#include "util/baud.h"
#include "util/os.h"

namespace pc::detail {

using namespace uart;

// COM n starts bound to /dev/ttyS(n-1). The constructor is constexpr, so g++ fills the table at
// compile time; not constinit, since clang cannot build this library's std::string at compile time.
Line g_line[kComs] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

namespace {

constexpr std::size_t kTxLimit = 4096;   // output the host has not taken before THR stays full
constexpr std::size_t kBacklogLow = 64;  // read more from the device only below this
constexpr std::size_t kReadChunk = 256;
constexpr int kConnectMs = 5000;  // connecting and negotiating with a device server
int g_connectMs = kConnectMs;

bool g_exitHookRegistered = false;

uint8_t MsrFromModemBits(int bits) {
    uint8_t msr = 0;
    if (bits & TIOCM_CTS) msr |= MSR_CTS;
    if (bits & TIOCM_DSR) msr |= MSR_DSR;
    if (bits & TIOCM_RNG) msr |= MSR_RI;
    if (bits & TIOCM_CAR) msr |= MSR_DCD;
    return msr;
}

std::string OpenErrorText(const std::string& what, const std::string& reason, const char* hint) {
    std::string text = "No se puede abrir " + what + ": " + reason + ".";
    if (hint != nullptr && *hint != '\0') text += std::string(" ") + hint;
    return text;
}

const char* HintFor(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return "El usuario debe pertenecer al grupo dialout para usar los puertos serie "
               "(sudo usermod -a -G dialout USUARIO, y volver a iniciar la sesión).";
    case EBUSY: return "Otro programa está usando el dispositivo.";
    case ENOENT: return "No existe ese dispositivo.";
    case ENXIO:
    case ENODEV:
    case EIO: return "El dispositivo no responde: puede no haber un puerto serie detrás.";
    default: return "";
    }
}

// The line is gone: err is the system's reason, 0 for an orderly end (a server that closed).
void MarkHungUp(Line& line, int err) {
    if (!line.hungUp) line.hangUpError = err;
    line.hungUp = true;
}

// A socket that poll() reports in error: the error it holds (a time-out of its keep-alive or of
// unacknowledged data, a reset), or 0.
int SocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
    return err;
}

void Fail(Line& line, int err) {
    line.openError =
        OpenErrorText(line.byFd ? "el descriptor " + std::to_string(line.boundFd) : line.path,
                      std::strerror(err), HintFor(err));
}

// Writes what THR has gathered. Output the device refuses for good (a line that hung up) is
// dropped; output it cannot take yet stays for the next try.
void Flush(int com) {
    Line& line = g_line[com];
    if (line.fd < 0 || line.txPending.empty()) return;
    ssize_t n = line.networked
                    ? send(line.fd, line.txPending.data(), line.txPending.size(), MSG_NOSIGNAL)
                    : write(line.fd, line.txPending.data(), line.txPending.size());
    if (n > 0) {
        line.txPending.erase(line.txPending.begin(), line.txPending.begin() + n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        line.txPending.clear();
        MarkHungUp(line, errno);
    }
    if (line.txPending.size() < kTxLimit) UartTransmitterFreed(g_uart[com]);
}

void FlushAll() {
    for (int com = 0; com < kComs; ++com) Flush(com);
}

// Decodes the device's bytes: with PARMRK a character received with a framing or parity error
// arrives as 0377 0 c, a break as 0377 0 0, and a plain 0377 as 0377 0377.
void Decode(int com, const uint8_t* bytes, std::size_t n) {
    constexpr uint8_t kMark = 0377;
    Line& line = g_line[com];
    const uint8_t errorBit =
        (g_uart[com].lcr & LCR_PARITY) ? LSR_PE : LSR_FE;  // parity error if parity is on
    if (line.networked) {
        line.net.Receive(bytes, n, line.backlog, line.txPending);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (!line.isTty) {
            line.backlog.push_back(RxEntry{c, 0, false});
            continue;
        }
        switch (line.markState) {
        case 0:
            if (c == kMark)
                line.markState = 1;
            else
                line.backlog.push_back(RxEntry{c, 0, false});
            break;
        case 1:
            if (c == kMark) {
                line.backlog.push_back(RxEntry{kMark, 0, false});
                line.markState = 0;
            } else if (c == 0) {
                line.markState = 2;
            } else {  // not a mark after all
                line.backlog.push_back(RxEntry{kMark, 0, false});
                line.backlog.push_back(RxEntry{c, 0, false});
                line.markState = 0;
            }
            break;
        default:
            line.backlog.push_back(
                RxEntry{c, static_cast<uint8_t>(c == 0 ? LSR_BI : errorBit), false});
            line.markState = 0;
            break;
        }
    }
}

// mayRead false: a poll has just found nothing to read on the device, so the read is spared
// and counts as one that found nothing.
void TakeIn(int com, bool mayRead = true) {
    Line& line = g_line[com];
    Uart& u = g_uart[com];
    if (line.fd < 0) return;
    bool more = false;
    if (line.backlog.size() < kBacklogLow && mayRead) {
        uint8_t buffer[kReadChunk];
        ssize_t n = read(line.fd, buffer, sizeof buffer);
        if (n > 0) {
            if (line.networked) NetAckAtOnce(line.fd);
            Decode(com, buffer, static_cast<std::size_t>(n));
            line.hungUp = false;
            line.hangUpError = 0;
            line.lastHeard = os::TickCount();
            more = static_cast<std::size_t>(n) == sizeof buffer || line.markState != 0;
        } else if (n == 0) {
            MarkHungUp(line, 0);  // the other end is gone; no more polling for it
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            MarkHungUp(line, errno);
        }
    } else {
        more = true;
    }
    LineRefill(com);
    if (!line.backlog.empty()) more = true;
    UartTakeInDone(u, more);
    int bits = 0;
    if (line.modemLines && ioctl(line.fd, TIOCMGET, &bits) == 0)
        UartSetModemStatus(u, MsrFromModemBits(bits));
    if (line.networked) UartSetModemStatus(u, line.net.modemStatus());
}

void TakeInAll() {
    for (int com = 0; com < kComs; ++com) TakeIn(com);
}

void CloseLine(int com) {
    Line& line = g_line[com];
    if (line.fd < 0) return;
    // Output not yet taken gets a short grace to leave.
    for (int tries = 0; tries < 10 && !line.txPending.empty() && !line.hungUp; ++tries) {
        Flush(com);
        if (line.txPending.empty()) break;
        pollfd p{line.fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    line.txPending.clear();
    if (line.breakOn) ioctl(line.fd, TIOCCBRK);
    if (line.isTty && line.savedValid) tcsetattr(line.fd, TCSADRAIN, &line.saved);
    if (line.byFd) {
        if (line.savedFlags >= 0) fcntl(line.fd, F_SETFL, line.savedFlags);
    } else {
        if (line.exclusive) ioctl(line.fd, TIOCNXCL);
        if (line.locked) flock(line.fd, LOCK_UN);
        close(line.fd);
    }
    line.fd = -1;
    line.savedValid = false;
    line.savedFlags = -1;
    line.locked = line.exclusive = line.hungUp = false;
    line.hangUpError = 0;
    line.lastHeard = 0;
    line.backlog.clear();
    line.markState = 0;
    line.formatApplied = false;
    line.breakOn = false;
    line.appliedModem = -1;
    line.networked = false;
    line.net = NetCodec();
    UartReset(g_uart[com]);
    UpdateInterruptLines();  // a closed line drives no interrupt
}

void ReleaseAtExit() {
    pc::ReleaseLines();
}

// The UART's state once its line is open: power-on registers, the line's modem status, and the
// exit hooks that give every line back.
void LineOpened(int com, uint8_t msr) {
    g_line[com].lastHeard = os::TickCount();
    Uart& u = g_uart[com];
    UartReset(u);
    u.msrStatus = msr;
    if (!g_exitHookRegistered) {
        g_exitHookRegistered = true;
        std::atexit(ReleaseAtExit);
    }
    os::InstallExitSignals();
}

bool OpenNetwork(int com) {
    Line& line = g_line[com];
    NetAddress address;
    std::string why;
    ParseLineUrl(line.path, &address, &why);
    if (why.empty()) {
        NetCodec codec(address.kind);
        line.backlog.clear();
        int fd = NetConnect(address, codec, line.backlog, g_connectMs, &why);
        if (fd >= 0) {
            line.fd = fd;
            line.isTty = false;
            line.modemLines = false;
            line.hungUp = false;
            line.net = std::move(codec);
            line.networked = true;
            // Until the server tells otherwise its lines show on, as a pseudo-terminal's do.
            LineOpened(com, MSR_CTS | MSR_DSR | MSR_DCD);
            UartSetModemStatus(g_uart[com], line.net.modemStatus());
            return true;
        }
    }
    line.openError = "No se puede abrir " + line.path + ": " + why + ".";
    return false;
}

}  // namespace

bool LineOpen(int com) {
    Line& line = g_line[com];
    if (line.fd >= 0) return true;
    if (!line.bound) return false;
    line.openError.clear();
    if (IsLineUrl(line.path)) return OpenNetwork(com);
    int fd = -1;
    if (line.byFd) {
        fd = line.boundFd;
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) {
            Fail(line, errno);
            return false;
        }
        line.savedFlags = flags;
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    } else {
        fd = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            Fail(line, errno);
            return false;
        }
        if (!isatty(fd)) {
            close(fd);
            line.openError = OpenErrorText(line.path, "no es una terminal",
                                           "Indique un puerto serie o una seudoterminal.");
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            close(fd);
            if (err == EWOULDBLOCK) {
                line.openError = OpenErrorText(line.path, "el dispositivo está bloqueado",
                                               "Otro programa está usando el dispositivo.");
            } else {
                Fail(line, err);
            }
            return false;
        }
        line.locked = true;
        line.exclusive = ioctl(fd, TIOCEXCL) == 0;
    }
    line.fd = fd;
    line.isTty = isatty(fd);
    line.hungUp = false;
    if (line.isTty && tcgetattr(fd, &line.saved) == 0) {
        line.savedValid = true;
        termios raw = line.saved;
        MakeLineTermios(&raw, 0, LCR_WLEN8);  // 8 data bits, no parity, 1 stop bit until programmed
        tcsetattr(fd, TCSANOW, &raw);
    }
    int bits = 0;
    line.modemLines = line.isTty && ioctl(fd, TIOCMGET, &bits) == 0;
    // A pseudo-terminal has no modem lines: it shows CTS, DSR and DCD on.
    LineOpened(com, line.modemLines ? MsrFromModemBits(bits) : MSR_CTS | MSR_DSR | MSR_DCD);
    return true;
}

void LineTransmit(int com, uint8_t byte) {
    Line& line = g_line[com];
    if (line.networked)
        line.net.Data(byte, line.txPending);
    else
        line.txPending.push_back(byte);
    if (line.txPending.size() >= kTxLimit) {
        Flush(com);
        if (line.txPending.size() >= kTxLimit) g_uart[com].thrHeld = true;
    }
}

void LineRefill(int com) {
    Line& line = g_line[com];
    Uart& u = g_uart[com];
    while (!line.backlog.empty() && UartHasRoom(u)) {
        UartPush(u, line.backlog.front());
        line.backlog.pop_front();
    }
}

void MakeLineTermios(termios* t, uint16_t divisor, uint8_t lcr) {
    cfmakeraw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | IXON | IXOFF | IXANY | ISTRIP);
    t->c_iflag |= INPCK | PARMRK;
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    t->c_cflag |= CLOCAL | CREAD | kSizes[lcr & LCR_WLEN_MASK];
    if (lcr & LCR_STOP) t->c_cflag |= CSTOPB;
    if (lcr & LCR_PARITY) {
        t->c_cflag |= PARENB;
        if (!(lcr & LCR_EPAR)) t->c_cflag |= PARODD;
        if (lcr & LCR_SPAR) t->c_cflag |= CMSPAR;
    }
    t->c_cc[VMIN] = 1;  // with O_NONBLOCK: no data reads as EAGAIN, a hang-up as end of file
    t->c_cc[VTIME] = 0;
    if (divisor != 0) {
        speed_t speed = baud::CodeForDivisor(divisor);
        cfsetispeed(t, speed);
        cfsetospeed(t, speed);
    }
}

void LineApplyFormat(int com) {
    Line& line = g_line[com];
    const Uart& u = g_uart[com];
    if (line.fd < 0 || (!line.isTty && !line.networked)) return;
    bool breakOn = u.lcr & LCR_SBC;
    if (breakOn != line.breakOn) {
        if (line.networked)
            line.net.SetBreak(breakOn, line.txPending);
        else
            ioctl(line.fd, breakOn ? TIOCSBRK : TIOCCBRK);
        line.breakOn = breakOn;
    }
    uint16_t divisor = static_cast<uint16_t>(u.dll | (u.dlm << 8));
    uint8_t format = u.lcr & LCR_FORMAT;
    if (line.formatApplied && divisor == line.appliedDivisor && format == line.appliedLcr) return;
    if (line.networked) {  // in the stream, after what was written before
        line.net.SetFormat(baud::SpeedOf(baud::CodeForDivisor(divisor)), format, line.txPending);
        line.formatApplied = true;
        line.appliedDivisor = divisor;
        line.appliedLcr = format;
        return;
    }
    Flush(com);  // what was written before leaves at the old settings
    termios t;
    if (tcgetattr(line.fd, &t) != 0) return;
    MakeLineTermios(&t, divisor, format);
    tcsetattr(line.fd, TCSADRAIN, &t);
    line.formatApplied = true;
    line.appliedDivisor = divisor;
    line.appliedLcr = format;
}

void LineApplyModem(int com) {
    Line& line = g_line[com];
    if (line.fd < 0 || (!line.isTty && !line.networked)) return;
    int bits = g_uart[com].mcr & (MCR_DTR | MCR_RTS);
    if (bits == line.appliedModem) return;
    if (line.networked) {
        line.net.SetModemLines(bits & MCR_DTR, bits & MCR_RTS, line.txPending);
        line.appliedModem = bits;
        return;
    }
    int on = ((bits & MCR_DTR) ? TIOCM_DTR : 0) | ((bits & MCR_RTS) ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if (on != 0) ioctl(line.fd, TIOCMBIS, &on);  // a pseudo-terminal refuses: no modem lines
    if (off != 0) ioctl(line.fd, TIOCMBIC, &off);
    line.appliedModem = bits;
}

void LinePurge(int com, bool receive, bool transmit) {
    Line& line = g_line[com];
    if (line.fd < 0) return;
    if (receive) {
        line.backlog.clear();
        line.markState = 0;
    }
    // What the program wrote before stays in order ahead of the purge.
    if (line.networked)
        line.net.Purge(receive, transmit, line.txPending);
    else if (line.isTty)
        tcflush(line.fd, receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH);
}

void LineResetAll() {
    g_connectMs = kConnectMs;
    for (int com = 0; com < kComs; ++com) {
        CloseLine(com);
        g_line[com] = Line{};
    }
}

}  // namespace pc::detail

using namespace pc::detail;

namespace pc {

namespace {
bool ValidCom(int com) {
    return com >= 1 && com <= kComs;
}
}  // namespace

void BindComDevice(int com, const std::string& path) {
    if (!ValidCom(com)) return;
    UnbindCom(com);
    Line& line = g_line[com - 1];
    line.bound = true;
    line.path = path;
}

void BindComFd(int com, int fd) {
    if (!ValidCom(com)) return;
    UnbindCom(com);
    Line& line = g_line[com - 1];
    line.bound = true;
    line.byFd = true;
    line.boundFd = fd;
    line.path = "descriptor " + std::to_string(fd);
}

void UnbindCom(int com) {
    if (!ValidCom(com)) return;
    CloseLine(com - 1);
    g_line[com - 1] = Line{};
    TableEntryUnset(com - 1);
}

std::string ComDevice(int com) {
    return ValidCom(com) ? g_line[com - 1].path : std::string();
}

bool IsLineUrl(const std::string& text) {
    return pc::detail::IsLineUrl(text);
}

std::string LineUrlError(const std::string& text) {
    NetAddress address;
    std::string why;
    pc::detail::ParseLineUrl(text, &address, &why);
    return why;
}

bool IsRawLineUrl(const std::string& text) {
    NetAddress address;
    std::string why;
    return pc::detail::ParseLineUrl(text, &address, &why) && why.empty() &&
           address.kind == NetKind::Raw;
}

bool ComCanSetSpeed(int com) {
    return !ValidCom(com) || !IsRawLineUrl(g_line[com - 1].path);
}

void SetNetTimeout(int ms) {
    g_connectMs = ms;
}

bool ComHungUp(int com) {
    return ValidCom(com) && LineIsOpen(com - 1) && g_line[com - 1].hungUp;
}

bool ComCheckHangUp(int com) {
    if (!ValidCom(com) || !LineIsOpen(com - 1)) return false;
    Line& line = g_line[com - 1];
    if (!line.hungUp) {
        // A tty reports a hang-up as POLLHUP (or POLLERR), with POLLIN as well when a read would
        // end at once; a connection the server closed, as POLLRDHUP. Nothing is read: waiting
        // input stays where it is, for the next exchange.
        pollfd p{line.fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)))
            MarkHungUp(line, line.networked ? SocketError(line.fd) : 0);
    }
    return line.hungUp;
}

std::string ComHangUpReason(int com) {
    if (!ComHungUp(com)) return "";
    const Line& line = g_line[com - 1];
    int err = line.hangUpError;
    if (!line.networked) {
        if (err == 0 || err == EIO) return "la línea se cortó (desconectado o apagado del otro lado)";
        return std::string("la línea se cortó: ") + std::strerror(err);
    }
    if (err == 0) return "el servidor cerró la conexión";
    if (err == ETIMEDOUT)
        return "la conexión dejó de responder (el servidor o la red no contestan: apagado, "
               "desconectado o caído)";
    return std::string("la conexión se cortó: ") + std::strerror(err);
}

uint32_t ComLastHeard(int com) {
    return ValidCom(com) && LineIsOpen(com - 1) ? g_line[com - 1].lastHeard : 0;
}

bool ComIsNetworked(int com) {
    return ValidCom(com) && IsLineUrl(g_line[com - 1].path);
}

std::string ComOpenError(int com) {
    return ValidCom(com) ? g_line[com - 1].openError : std::string();
}

void InjectRx(int com, uint8_t byte, uint8_t lsrErrorBits) {
    if (!ValidCom(com) || !LineIsOpen(com - 1)) return;
    Line& line = g_line[com - 1];
    line.backlog.push_back(RxEntry{byte, static_cast<uint8_t>(lsrErrorBits & LSR_INT_ANY), false});
    LineRefill(com - 1);
    // Like a character taken from the device with nothing behind it.
    UartTakeInDone(g_uart[com - 1], !line.backlog.empty());
    AfterHardwareOperation();
}

void FlushLines() {
    FlushAll();
    AfterHardwareOperation();  // a transmitter the host had held is free again
}

void PollLines() {
    FlushAll();
    TakeInAll();
    AfterHardwareOperation();
}

void WaitForEvent() {
    FlushAll();
    pollfd set[kComs + 1];
    int owner[kComs + 1];
    nfds_t n = 0;
    bool ready = false;
    for (int com = 0; com < kComs; ++com) {
        Line& line = g_line[com];
        if (line.fd < 0) continue;
        if (!line.backlog.empty() && UartHasRoom(g_uart[com])) ready = true;
        if (line.hungUp) continue;  // a hung-up descriptor would report itself without end
        short events = 0;
        if (line.backlog.size() < kBacklogLow) events |= POLLIN;
        if (!line.txPending.empty()) events |= POLLOUT;
        if (events == 0) continue;
        owner[n] = com;
        set[n++] = pollfd{line.fd, events, 0};
    }
    int wake = os::SignalWakeFd();
    nfds_t wakeIndex = n;
    set[n++] = pollfd{wake, POLLIN, 0};
    int rc = poll(set, n, ready ? 0 : os::MsUntilNextTick());
    if (rc > 0 && set[wakeIndex].revents != 0) {
        os::ExitIfSignalled();
        char drain[64];  // reached only while the exit hooks run: do not wake again for it
        while (read(wake, drain, sizeof drain) > 0) {
        }
    }
    bool quiet[kComs] = {};  // polled for input, and the poll saw none
    for (nfds_t i = 0; rc >= 0 && i < wakeIndex; ++i) {
        if ((set[i].revents & (POLLHUP | POLLERR)) && !(set[i].revents & POLLIN)) {
            Line& line = g_line[owner[i]];
            MarkHungUp(line, line.networked ? SocketError(line.fd) : 0);
        }
        if ((set[i].events & POLLIN) && !(set[i].revents & ~POLLOUT)) quiet[owner[i]] = true;
    }
    for (int com = 0; com < kComs; ++com) TakeIn(com, !quiet[com]);
    FlushAll();
    AfterHardwareOperation();
}

void ReleaseLines() {
    for (int com = 0; com < kComs; ++com) CloseLine(com);
}

}  // namespace pc
