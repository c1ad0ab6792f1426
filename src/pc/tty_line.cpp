// A line on a host tty. The divisor and LCR become its termios, MCR's DTR and RTS its modem
// lines; characters received with a framing or parity error, and breaks, arrive marked (PARMRK)
// and are taken apart here.
#include "pc/tty_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/fd_line.h"
#include "pc/lines.h"
#include "pc/uart_regs.h"
#include "util/baud.h"
#include "util/fileio.h"

namespace pc::detail {

using namespace uart;

namespace {

constexpr std::size_t kReadChunk = 256;

// Only the level bits in the high half of MSR are set. The change bits in the low half stay 0,
// since UartSetModemStatus works those out by comparing one status with the next.
uint8_t MsrFromModemBits(int bits) {
    uint8_t msr = 0;
    if (bits & TIOCM_CTS) msr |= MSR_CTS;
    if (bits & TIOCM_DSR) msr |= MSR_DSR;
    if (bits & TIOCM_RNG) msr |= MSR_RI;
    if (bits & TIOCM_CAR) msr |= MSR_DCD;
    return msr;
}

// EBUSY is what open gives for a tty that another process holds in exclusive mode (TIOCEXCL), so
// its hint matches the one Open gives for a refused lock.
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

std::string Failure(const Binding& binding, int err) {
    return CannotOpen(binding.byFd ? "el descriptor " + std::to_string(binding.fd) : binding.path,
                      std::strerror(err), HintFor(err));
}

// Takes the device over for its lifetime: the constructor saves the termios and makes the tty raw,
// the destructor puts the settings back. A caller's descriptor need not be a tty; then bytes pass
// through unchanged and the format, break and modem calls do nothing.
class TtyLine final : public FdLine {
public:
    // owned: the descriptor opened by path (locked as told), or empty for the caller's fd.
    TtyLine(int fd, os::Fd owned, bool locked, bool exclusive, int savedFlags)
        : FdLine(fd, false),
          owned_(std::move(owned)),
          locked_(locked),
          exclusive_(exclusive),
          savedFlags_(savedFlags) {
        isTty_ = isatty(fd);
        if (isTty_ && tcgetattr(fd, &saved_) == 0) {
            savedValid_ = true;
            termios raw = saved_;
            MakeLineTermios(&raw, 0,
                            LCR_WLEN8);  // 8 data bits, no parity, 1 stop bit until programmed
            tcsetattr(fd, TCSANOW, &raw);
        }
        int bits = 0;
        modemLines_ = isTty_ && ioctl(fd, TIOCMGET, &bits) == 0;
    }

    ~TtyLine() override {
        // This body runs before owned_ is destroyed, so the descriptor is still open for these
        // calls. A break left on is ended first, then TCSADRAIN lets pending output leave before
        // the old settings return.
        if (breakOn_) ioctl(fd(), TIOCCBRK);
        if (isTty_ && savedValid_) tcsetattr(fd(), TCSADRAIN, &saved_);
        if (!owned_.ok()) {
            // O_NONBLOCK belongs to the open file description, which the caller may share with
            // other descriptors, so the flags found at opening are put back.
            if (savedFlags_ >= 0) fcntl(fd(), F_SETFL, savedFlags_);
            return;
        }
        if (exclusive_) ioctl(fd(), TIOCNXCL);
        if (locked_) flock(fd(), LOCK_UN);
    }

    // CTS, DSR and DCD on where the device has no modem lines (a pseudo-terminal).
    uint8_t OpeningModemStatus() {
        // ModemStatus leaves the value alone when it fails, so this default survives only where
        // the lines cannot be read.
        uint8_t msr = MSR_CTS | MSR_DSR | MSR_DCD;
        ModemStatus(&msr);
        return msr;
    }

    Input Read(RxQueue& rx, Outbox&) override {
        uint8_t buffer[kReadChunk];
        long n = ReadSome(buffer, sizeof buffer);
        Input in = Classify(n);
        if (in.kind == Input::kData) {
            Decode(buffer, static_cast<std::size_t>(n), rx);
            // A full buffer suggests that more is waiting. An unfinished mark counts too: after
            // 0377 0 the character it belongs to has yet to be read.
            in.more = static_cast<std::size_t>(n) == sizeof buffer || markState_ != 0;
        }
        return in;
    }

    // Starts from the termios in force, so a divisor of 0 changes the format and keeps the present
    // speed.
    bool SetFormat(uint16_t divisor, uint8_t lcr, Outbox& out) override {
        if (!isTty_) return false;
        out.Drain();  // what was written before leaves at the old settings
        termios t;
        if (tcgetattr(fd(), &t) != 0) return false;
        MakeLineTermios(&t, divisor, lcr);
        tcsetattr(fd(), TCSADRAIN, &t);
        parity_ = lcr & LCR_PARITY;
        return true;
    }

    void SetBreak(bool on, Outbox&) override {
        if (!isTty_) return;
        ioctl(fd(), on ? TIOCSBRK : TIOCCBRK);
        // Remembered so that the destructor can end a break still in force.
        breakOn_ = on;
    }

    void SetModemLines(bool dtr, bool rts, Outbox&) override {
        if (!isTty_) return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        // Each line goes into exactly one of the two masks: DTR on and RTS off gives on =
        // TIOCM_DTR, off = TIOCM_RTS. Setting and clearing by mask leaves the other modem bits as
        // they were.
        int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
        if (on != 0) ioctl(fd(), TIOCMBIS, &on);  // a pseudo-terminal refuses: no modem lines
        if (off != 0) ioctl(fd(), TIOCMBIC, &off);
    }

    void Purge(bool receive, bool transmit, Outbox&) override {
        // The flush discards the rest of a half-read mark. With the state left at 2, a fresh 'A'
        // would be taken for a character with an error.
        if (receive) markState_ = 0;
        if (isTty_ && (receive || transmit))
            tcflush(fd(), receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH);
    }

    bool ModemStatus(uint8_t* msr) override {
        int bits = 0;
        if (!modemLines_ || ioctl(fd(), TIOCMGET, &bits) != 0) return false;
        *msr = MsrFromModemBits(bits);
        return true;
    }

    std::string DescribeHangUp(int err) const override {
        // On Linux, reading a pseudo-terminal's master side gives EIO once the other side has
        // closed, so it is told as a hang-up.
        if (err == 0 || err == EIO)
            return "la línea se cortó (desconectado o apagado del otro lado)";
        return std::string("la línea se cortó: ") + std::strerror(err);
    }

private:
    // With PARMRK a character received with a framing or parity error arrives as 0377 0 c, a break
    // as 0377 0 0, and a plain 0377 as 0377 0377.
    void Decode(const uint8_t* bytes, std::size_t n, RxQueue& rx) {
        constexpr uint8_t kMark = 0377;
        // The mark does not tell a parity error from a framing error, so the format in force
        // decides.
        const uint8_t errorBit = parity_ ? LSR_PE : LSR_FE;  // parity error if parity is on
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t c = bytes[i];
            if (!isTty_) {
                rx.push_back(RxEntry{c, 0, false});
                continue;
            }
            // The state is a member because a sequence may be split between two reads.
            switch (markState_) {
            case 0:
                if (c == kMark)
                    markState_ = 1;
                else
                    rx.push_back(RxEntry{c, 0, false});
                break;
            case 1:
                if (c == kMark) {
                    rx.push_back(RxEntry{kMark, 0, false});
                    markState_ = 0;
                } else if (c == 0) {
                    markState_ = 2;
                } else {  // not a mark after all
                    rx.push_back(RxEntry{kMark, 0, false});
                    rx.push_back(RxEntry{c, 0, false});
                    markState_ = 0;
                }
                break;
            default:
                // State 2: 0377 0 0 becomes a 0 with LSR_BI, and 0377 0 'A' becomes 'A' with
                // errorBit.
                rx.push_back(RxEntry{c, static_cast<uint8_t>(c == 0 ? LSR_BI : errorBit), false});
                markState_ = 0;
                break;
            }
        }
    }

    os::Fd owned_;
    bool locked_, exclusive_;
    int savedFlags_;
    bool isTty_ = false;
    bool modemLines_ = false;  // TIOCMGET works (a real serial port, not a pseudo-terminal)
    bool savedValid_ = false;
    termios saved_{};
    bool breakOn_ = false;
    bool parity_ = false;  // the format in force has parity
    int markState_ = 0;    // PARMRK sequence decoder: 0 plain, 1 after 0377, 2 after 0377 0
};

bool ServesAnyDevice(const Binding&) {
    return true;
}

std::unique_ptr<LineBackend> Open(const Binding& binding, const LineSettings&, RxQueue&,
                                  uint8_t* msr, std::string* error) {
    std::unique_ptr<TtyLine> line;
    if (binding.byFd) {
        // This also tests the descriptor: F_GETFL fails if it is not open.
        int flags = fcntl(binding.fd, F_GETFL);
        if (flags < 0) {
            *error = Failure(binding, errno);
            return nullptr;
        }
        fcntl(binding.fd, F_SETFL, flags | O_NONBLOCK);
        line = std::make_unique<TtyLine>(binding.fd, os::Fd(), false, false, flags);
    } else {
        // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
        // open from waiting for carrier.
        os::Fd fd(open(binding.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.ok()) {
            *error = Failure(binding, errno);
            return nullptr;
        }
        if (!isatty(fd.get())) {
            *error = CannotOpen(binding.path, "no es una terminal",
                                "Indique un puerto serie o una seudoterminal.");
            return nullptr;
        }
        // The lock is advisory and stops only programs that also use flock; TIOCEXCL below makes
        // the kernel refuse further opens by unprivileged processes.
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            *error = err == EWOULDBLOCK ? CannotOpen(binding.path, "el dispositivo está bloqueado",
                                                     "Otro programa está usando el dispositivo.")
                                        : Failure(binding, err);
            return nullptr;
        }
        bool exclusive = ioctl(fd.get(), TIOCEXCL) == 0;
        int raw = fd.get();
        // Ownership moves into the line here. The -1 says there are no flags to restore.
        line = std::make_unique<TtyLine>(raw, std::move(fd), true, exclusive, -1);
    }
    *msr = line->OpeningModemStatus();
    return line;
}

}  // namespace

const LineKind kTtyLine = {ServesAnyDevice, Open};
const LineKind kLocalLine = {ServesAnyDevice, Open};

void MakeLineTermios(termios* t, uint16_t divisor, uint8_t lcr) {
    // cfmakeraw must come first: it clears PARMRK and sets CS8, which would undo the settings
    // below.
    cfmakeraw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | IXON | IXOFF | IXANY | ISTRIP);
    t->c_iflag |= INPCK | PARMRK;
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    // LCR 0x1A gives index 2, so CS7, with even parity and one stop bit. CLOCAL keeps a loss of
    // carrier from hanging up the tty.
    t->c_cflag |= CLOCAL | CREAD | kSizes[lcr & LCR_WLEN_MASK];
    if (lcr & LCR_STOP) t->c_cflag |= CSTOPB;
    if (lcr & LCR_PARITY) {
        t->c_cflag |= PARENB;
        // With stick parity, PARODD selects mark and its absence space, which agrees with the
        // UART's EPAR bit.
        if (!(lcr & LCR_EPAR)) t->c_cflag |= PARODD;
        if (lcr & LCR_SPAR) t->c_cflag |= CMSPAR;
    }
    t->c_cc[VMIN] = 1;  // with O_NONBLOCK: no data reads as EAGAIN, a hang-up as end of file
    t->c_cc[VTIME] = 0;
    // Divisor 12 stands for 115200 / 12 = 9600 baud; 0 leaves the speeds in t untouched.
    if (divisor != 0) {
        speed_t speed = baud::CodeForDivisor(divisor);
        cfsetispeed(t, speed);
        cfsetospeed(t, speed);
    }
}

}  // namespace pc::detail

namespace pc {

// "/dev/ttyS0" and "./tty" count as devices, "ttyS0" does not.
bool IsDeviceName(const std::string& text) {
    return text.find('/') != std::string::npos;
}

// Only absolute paths are looked up; an empty or relative name is never reported missing.
bool DeviceMissing(const std::string& device) {
    return !device.empty() && device[0] == '/' && access(device.c_str(), F_OK) != 0;
}

}  // namespace pc
