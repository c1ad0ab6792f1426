// A line on a Windows COM port (a serial port or a USB serial adapter): opened by its name, alone
// (no sharing), in overlapped mode. A read is always under way, which ends once bytes have arrived
// and the line has been quiet for a moment after them (an interval time-out): its event is what
// the machine's wait watches, so that nothing spins. The divisor and LCR become the port's DCB,
// MCR's DTR and RTS its modem lines (EscapeCommFunction); line errors come from ClearCommError. A
// call the port refuses (the modem lines of a port without them) is taken as "not there", as a
// pseudo-terminal's are on POSIX.
#include <cerrno>
#include <cstring>
#include <cwctype>

#include "pc/lines.h"
#include "pc/machine.h"
#include "pc/uart_regs.h"
#include "util/baud.h"
#include "util/win32.h"

namespace pc::detail {

using namespace uart;

namespace {

constexpr std::size_t kReadChunk = 256;
constexpr std::size_t kWriteChunk = 4096;
constexpr DWORD kReadWaitMs = 60000;  // a read with nothing to read ends, and another starts
constexpr DWORD kDrainMs = 2000;      // what was written may take this long to leave at a change
// A read that has bytes ends after this much silence on the line. Windows also has a form of the
// time-outs that ends a read at its first byte (interval and multiplier MAXDWORD), but wine's
// ports ignore it and leave such a read pending until its buffer fills; a gap works on both.
constexpr DWORD kReadGapMs = 1;

// "COM12" (any case) as the device name the system knows ("\\.\COM12"); anything else unchanged.
std::string DeviceNameOf(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'c' || name[0] == 'C') && (name[1] == 'o' || name[1] == 'O') &&
        (name[2] == 'm' || name[2] == 'M') &&
        name.find_first_not_of("0123456789", 3) == std::string::npos)
        return "\\\\.\\" + name;
    return name;
}

// The port's own name ("COM12") in a device name, or empty.
std::string PortNameOf(const std::string& device) {
    std::string name = DeviceNameOf(device);
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    if (name.size() > 3 && DeviceNameOf(name) != name) return name;
    return "";
}

// The errors of a port that went away under an open handle (a USB adapter pulled).
bool IsRemoval(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
           error == ERROR_DEV_NOT_EXIST || error == ERROR_NOT_READY ||
           error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE;
}

class WinComLine final : public LineBackend {
public:
    explicit WinComLine(HANDLE h) : h_(h) {
        readOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    ~WinComLine() override {
        if (writePending_) WaitForSingleObject(writeOv_.hEvent, kDrainMs);
        CancelIo(h_);
        DWORD n;
        // The system lets go of the buffers before they go.
        if (readState_ == kPending) GetOverlappedResult(h_, &readOv_, &n, TRUE);
        if (writePending_) GetOverlappedResult(h_, &writeOv_, &n, TRUE);
        if (breakOn_) ClearCommBreak(h_);
        if (savedValid_) {
            SetCommState(h_, &savedState_);
            SetCommTimeouts(h_, &savedTimeouts_);
        }
        CloseHandle(h_);
        CloseHandle(readOv_.hEvent);
        CloseHandle(writeOv_.hEvent);
    }

    // The port as it is found, kept for the end; then 8 data bits, no parity, one stop bit, no
    // flow control, binary, and reads that end at the first pause after a byte. False when the
    // handle is no serial port.
    bool Prepare() {
        savedState_.DCBlength = sizeof savedState_;
        if (!GetCommState(h_, &savedState_)) return false;
        savedValid_ = GetCommTimeouts(h_, &savedTimeouts_) != 0;
        if (!savedValid_) return false;
        state_ = savedState_;
        MakeRaw(&state_);
        state_.ByteSize = 8;
        state_.Parity = NOPARITY;
        state_.StopBits = ONESTOPBIT;
        SetCommState(h_, &state_);
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = kReadGapMs;
        t.ReadTotalTimeoutConstant = kReadWaitMs;
        SetCommTimeouts(h_, &t);
        SetupComm(h_, 4096, 4096);
        DWORD errors;
        ClearCommError(h_, &errors, nullptr);
        DWORD status;
        modemLines_ = GetCommModemStatus(h_, &status) != 0;
        StartRead();
        return true;
    }

    // CTS, DSR and DCD on where the port has no modem lines.
    uint8_t OpeningModemStatus() {
        uint8_t msr = MSR_CTS | MSR_DSR | MSR_DCD;
        ModemStatus(&msr);
        return msr;
    }

    Input Read(RxQueue& rx, Outbox&) override {
        Input in;
        Look();
        if (readState_ == kFailed) {
            in.kind = Input::kFailed;
            in.error = static_cast<int>(readError_);
            return in;
        }
        if (readState_ != kDone) return in;
        DWORD n = readCount_;
        readState_ = kIdle;
        if (n > 0) {
            Decode(readBuffer_, n, rx);
            in.kind = Input::kData;
            in.more = n == kReadChunk;
        }
        StartRead();
        return in;
    }

    long Write(const uint8_t* bytes, std::size_t n, int* error) override {
        if (writePending_) {
            DWORD done;
            if (!GetOverlappedResult(h_, &writeOv_, &done, FALSE)) {
                DWORD e = GetLastError();
                if (e == ERROR_IO_INCOMPLETE) return 0;
                writePending_ = false;
                *error = static_cast<int>(e);
                return -1;
            }
            writePending_ = false;
        }
        std::size_t take = n > kWriteChunk ? kWriteChunk : n;
        writing_.assign(bytes, bytes + take);
        if (WriteFile(h_, writing_.data(), static_cast<DWORD>(take), nullptr, &writeOv_))
            return static_cast<long>(take);
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            writePending_ = true;
            return static_cast<long>(take);
        }
        *error = static_cast<int>(e);
        return -1;
    }

    bool SetFormat(uint16_t divisor, uint8_t lcr, Outbox& out) override {
        out.Drain();  // what was written before leaves at the old settings
        if (writePending_) WaitForSingleObject(writeOv_.hEvent, kDrainMs);
        FlushFileBuffers(h_);
        DCB d = state_;
        if (divisor != 0) d.BaudRate = static_cast<DWORD>(baud::SpeedForDivisor(divisor));
        int bits = 5 + (lcr & LCR_WLEN_MASK);
        d.ByteSize = static_cast<BYTE>(bits);
        d.StopBits = !(lcr & LCR_STOP) ? ONESTOPBIT : bits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
        d.fParity = (lcr & LCR_PARITY) ? TRUE : FALSE;
        if (!(lcr & LCR_PARITY))
            d.Parity = NOPARITY;
        else if (lcr & LCR_SPAR)
            d.Parity = (lcr & LCR_EPAR) ? SPACEPARITY : MARKPARITY;
        else
            d.Parity = (lcr & LCR_EPAR) ? EVENPARITY : ODDPARITY;
        if (!SetCommState(h_, &d)) return false;
        state_ = d;
        parity_ = lcr & LCR_PARITY;
        return true;
    }

    void SetBreak(bool on, Outbox&) override {
        if (on ? SetCommBreak(h_) : ClearCommBreak(h_)) breakOn_ = on;
    }

    void SetModemLines(bool dtr, bool rts, Outbox&) override {
        // A port without modem lines refuses: nothing to set.
        EscapeCommFunction(h_, dtr ? SETDTR : CLRDTR);
        EscapeCommFunction(h_, rts ? SETRTS : CLRRTS);
        state_.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        state_.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }

    void Purge(bool receive, bool transmit, Outbox&) override {
        DWORD flags = (receive ? PURGE_RXCLEAR : 0u) | (transmit ? PURGE_TXCLEAR : 0u);
        if (flags != 0) PurgeComm(h_, flags);
        if (receive) {
            Look();
            if (readState_ == kDone) {  // taken from the port but not yet delivered: dropped too
                readState_ = kIdle;
                StartRead();
            }
        }
    }

    bool ModemStatus(uint8_t* msr) override {
        DWORD status = 0;
        if (!modemLines_ || !GetCommModemStatus(h_, &status)) return false;
        uint8_t m = 0;
        if (status & MS_CTS_ON) m |= MSR_CTS;
        if (status & MS_DSR_ON) m |= MSR_DSR;
        if (status & MS_RING_ON) m |= MSR_RI;
        if (status & MS_RLSD_ON) m |= MSR_DCD;
        *msr = m;
        return true;
    }

    bool LooksHungUp(int* error) override {
        Look();  // a read that ended stays for the next Read: nothing is taken
        if (readState_ == kFailed) {
            *error = static_cast<int>(readError_);
            return true;
        }
        DWORD errors;
        COMSTAT stat;
        if (!ClearCommError(h_, &errors, &stat)) {
            *error = static_cast<int>(GetLastError());
            return true;
        }
        pendingErrors_ |= errors;
        return false;
    }

    std::string DescribeHangUp(int err) const override {
        if (err == 0 || IsRemoval(static_cast<DWORD>(err)))
            return "la línea se cortó (desconectado o apagado del otro lado)";
        return "la línea se cortó: " + os::win::SystemText(static_cast<DWORD>(err));
    }

    void PrepareWait(WaitSet& set, bool input, bool output) override {
        readSlot_ = writeSlot_ = -1;
        if (input) {
            if (readState_ == kIdle) StartRead();
            readSlot_ = set.Add(reinterpret_cast<WaitSet::Source>(readOv_.hEvent), WaitSet::kIn);
        }
        if (output && writePending_)
            writeSlot_ = set.Add(reinterpret_cast<WaitSet::Source>(writeOv_.hEvent), WaitSet::kOut);
    }

    Woken Woke(const WaitSet& set) override {
        Woken w;
        w.activity = set.Seen(readSlot_) != 0;
        readSlot_ = writeSlot_ = -1;
        return w;
    }

private:
    enum ReadState { kIdle, kPending, kDone, kFailed };

    static void MakeRaw(DCB* d) {
        d->fBinary = TRUE;
        d->fParity = FALSE;
        d->fOutxCtsFlow = FALSE;
        d->fOutxDsrFlow = FALSE;
        d->fDtrControl = DTR_CONTROL_ENABLE;
        d->fDsrSensitivity = FALSE;
        d->fTXContinueOnXoff = TRUE;
        d->fOutX = FALSE;
        d->fInX = FALSE;
        d->fErrorChar = FALSE;
        d->fNull = FALSE;
        d->fRtsControl = RTS_CONTROL_ENABLE;
        d->fAbortOnError = FALSE;
    }

    void StartRead() {
        if (readState_ != kIdle) return;
        DWORD n = 0;
        if (ReadFile(h_, readBuffer_, kReadChunk, &n, &readOv_)) {
            // Done at once; its event is set as well, so the wait finds it.
            readState_ = kDone;
            readCount_ = n;
            return;
        }
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            readState_ = kPending;
            return;
        }
        readState_ = kFailed;
        readError_ = e;
        SetEvent(readOv_.hEvent);  // the wait reports it, and the next read tells
    }

    // How the read under way stands now, without waiting and without delivering anything.
    void Look() {
        if (readState_ != kPending) return;
        DWORD n = 0;
        if (GetOverlappedResult(h_, &readOv_, &n, FALSE)) {
            readState_ = kDone;
            readCount_ = n;
            return;
        }
        DWORD e = GetLastError();
        if (e == ERROR_IO_INCOMPLETE) return;
        readState_ = kFailed;
        readError_ = e;
    }

    // The port tells of line errors since it was last asked, not of which character had them:
    // each character of the read they came with carries them (the frame they belong to fails its
    // checksum either way), a break arrives as a NUL with the break bit, an overrun on the first.
    void Decode(const uint8_t* bytes, DWORD n, RxQueue& rx) {
        DWORD errors = 0;
        ClearCommError(h_, &errors, nullptr);
        errors |= pendingErrors_;
        pendingErrors_ = 0;
        uint8_t marks = 0;
        if (errors & CE_FRAME) marks |= LSR_FE;
        if (errors & CE_RXPARITY) marks |= parity_ ? LSR_PE : LSR_FE;
        uint8_t overrun = (errors & (CE_OVERRUN | CE_RXOVER)) ? LSR_OE : 0;
        if (errors & CE_BREAK) rx.push_back(RxEntry{0, LSR_BI, false});
        for (DWORD i = 0; i < n; ++i) {
            rx.push_back(RxEntry{bytes[i], static_cast<uint8_t>(marks | overrun), false});
            overrun = 0;
        }
    }

    HANDLE h_;
    DCB savedState_{};
    COMMTIMEOUTS savedTimeouts_{};
    bool savedValid_ = false;
    DCB state_{};
    bool modemLines_ = false;
    bool parity_ = false;
    bool breakOn_ = false;
    DWORD pendingErrors_ = 0;  // seen by a look for a hang-up, for the next characters

    OVERLAPPED readOv_{};
    uint8_t readBuffer_[kReadChunk];
    ReadState readState_ = kIdle;
    DWORD readCount_ = 0;
    DWORD readError_ = 0;
    int readSlot_ = -1;

    OVERLAPPED writeOv_{};
    std::vector<uint8_t> writing_;
    bool writePending_ = false;
    int writeSlot_ = -1;
};

const char* HintFor(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return "Otro programa está usando el puerto.";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No existe ese puerto: vea los puertos COM en el Administrador de dispositivos.";
    default: return "";
    }
}

bool ServesAnyDevice(const Binding&) {
    return true;
}

std::unique_ptr<LineBackend> Open(const Binding& binding, const LineSettings&, RxQueue&,
                                  uint8_t* msr, std::string* error) {
    if (binding.byFd) {
        *error = CannotOpen(binding.path, "en Windows un puerto se abre por su nombre");
        return nullptr;
    }
    std::string name = DeviceNameOf(binding.path);
    HANDLE h = CreateFileW(os::win::Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        const char* reason = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION
                                 ? "el puerto está en uso"
                             : e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                                 ? "no existe"
                                 : nullptr;
        *error = CannotOpen(binding.path, reason ? reason : os::win::SystemText(e), HintFor(e));
        return nullptr;
    }
    auto line = std::make_unique<WinComLine>(h);
    if (!line->Prepare()) {
        *error = CannotOpen(binding.path, "no es un puerto serie",
                            "Indique un puerto COM (COM1, COM12 o \\\\.\\COM12).");
        return nullptr;
    }
    *msr = line->OpeningModemStatus();
    return line;
}

}  // namespace

const LineKind kLocalLine = {ServesAnyDevice, Open};

}  // namespace pc::detail

namespace pc {

bool IsDeviceName(const std::string& text) {
    return text.find_first_of("/\\") != std::string::npos ||
           !detail::PortNameOf(text).empty();
}

bool DeviceMissing(const std::string& device) {
    std::string port = detail::PortNameOf(device);
    if (!port.empty()) {
        wchar_t target[512];
        return QueryDosDeviceW(os::win::Wide(port).c_str(), target, 512) == 0 &&
               GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    return GetFileAttributesW(os::win::Wide(device).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace pc
