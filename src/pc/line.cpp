// The host lines behind the UARTs, whatever their kind (line_backend.h): what the device
// receives enters the UART's receive FIFO, what the program writes to THR leaves in one write
// before the program next waits or polls, and the divisor, LCR, MCR and FIFO resets reach the
// device when the program sets them.
#include <cstdlib>

#include "pc/machine.h"
#include "util/os.h"

namespace pc::detail {

using namespace uart;

// COM n starts bound to the host's port n (/dev/ttyS(n-1), or \\.\COMn on Windows). The
// constructor is constexpr, so g++ fills the table at compile time; not constinit, since clang
// cannot build this library's std::string at compile time.
Line g_line[kComs] = {kComDevicePaths[0], kComDevicePaths[1], kComDevicePaths[2],
                      kComDevicePaths[3]};

namespace {

constexpr std::size_t kTxLimit = 4096;   // output the host has not taken before THR stays full
constexpr std::size_t kBacklogLow = 64;  // read more from the device only below this
constexpr int kConnectMs = 5000;         // connecting and negotiating with a device server
int g_connectMs = kConnectMs;

// The kinds of line, the first that serves a binding opens it.
const LineKind* const kLineKinds[] = {&kNetLine, &kLocalLine};

bool g_exitHookRegistered = false;

// The line is gone: err is the system's reason, 0 for an orderly end (a server that closed).
void MarkHungUp(Line& line, int err) {
    if (!line.hungUp) line.hangUpError = err;
    line.hungUp = true;
}

// Writes what THR has gathered. Output the device refuses for good (a line that hung up) is
// dropped; output it cannot take yet stays for the next try.
void Flush(int com) {
    Line& line = g_line[com];
    if (!line.backend || line.txPending.empty()) return;
    int err = 0;
    long n = line.backend->Write(line.txPending.data(), line.txPending.size(), &err);
    if (n > 0) {
        line.txPending.erase(line.txPending.begin(), line.txPending.begin() + n);
    } else if (n < 0) {
        line.txPending.clear();
        MarkHungUp(line, err);
    }
    if (line.txPending.size() < kTxLimit) UartTransmitterFreed(g_uart[com]);
}

void FlushAll() {
    for (int com = 0; com < kComs; ++com) Flush(com);
}

// The output queue of a line as its backend sees it.
class LineOutbox final : public Outbox {
public:
    explicit LineOutbox(int com) : Outbox(g_line[com].txPending), com_(com) {}
    void Drain() override { Flush(com_); }

private:
    int com_;
};

// mayRead false: a wait has just found nothing to read on the device, so the read is spared
// and counts as one that found nothing.
void TakeIn(int com, bool mayRead = true) {
    Line& line = g_line[com];
    Uart& u = g_uart[com];
    if (!line.backend) return;
    bool more = false;
    if (line.backlog.size() < kBacklogLow && mayRead) {
        LineOutbox out(com);
        LineBackend::Input in = line.backend->Read(line.backlog, out);
        if (in.kind == LineBackend::Input::kData) {
            line.hungUp = false;
            line.hangUpError = 0;
            line.lastHeard = os::TickCount();
            more = in.more;
        } else if (in.kind == LineBackend::Input::kEnd) {
            MarkHungUp(line, 0);  // the other end is gone; no more polling for it
        } else if (in.kind == LineBackend::Input::kFailed) {
            MarkHungUp(line, in.error);
        }
    } else {
        more = true;
    }
    LineRefill(com);
    if (!line.backlog.empty()) more = true;
    UartTakeInDone(u, more);
    uint8_t msr = 0;
    if (line.backend->ModemStatus(&msr)) UartSetModemStatus(u, msr);
}

void TakeInAll() {
    for (int com = 0; com < kComs; ++com) TakeIn(com);
}

void CloseLine(int com) {
    Line& line = g_line[com];
    if (!line.backend) return;
    // Output not yet taken gets a short grace to leave.
    for (int tries = 0; tries < 10 && !line.txPending.empty() && !line.hungUp; ++tries) {
        Flush(com);
        if (line.txPending.empty()) break;
        WaitSet room;
        line.backend->PrepareWait(room, false, true);
        room.Wait(50);
    }
    line.txPending.clear();
    line.backend.reset();  // the device as it was found, and closed
    line.hungUp = false;
    line.hangUpError = 0;
    line.lastHeard = 0;
    line.backlog.clear();
    line.formatApplied = false;
    line.breakOn = false;
    line.appliedModem = -1;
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

}  // namespace

std::string CannotOpen(const std::string& what, const std::string& reason, const char* hint) {
    std::string text = "No se puede abrir " + what + ": " + reason + ".";
    if (hint != nullptr && *hint != '\0') text += std::string(" ") + hint;
    return text;
}

bool LineOpen(int com) {
    Line& line = g_line[com];
    if (line.backend) return true;
    if (!line.bound) return false;
    line.openError.clear();
    line.backlog.clear();
    const LineKind* kind = line.kind;
    for (const LineKind* k : kLineKinds) {
        if (kind == nullptr && k->serves(line.binding)) kind = k;
    }
    if (kind == nullptr) return false;
    LineSettings settings;
    settings.connectMs = g_connectMs;
    uint8_t msr = MSR_CTS | MSR_DSR | MSR_DCD;
    line.backend = kind->open(line.binding, settings, line.backlog, &msr, &line.openError);
    if (!line.backend) return false;
    line.hungUp = false;
    LineOpened(com, msr);
    // What the line showed while it opened (a device server's first notice) counts as a change.
    if (line.backend->ModemStatus(&msr)) UartSetModemStatus(g_uart[com], msr);
    return true;
}

void LineTransmit(int com, uint8_t byte) {
    Line& line = g_line[com];
    line.backend->Encode(byte, line.txPending);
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

void LineApplyFormat(int com) {
    Line& line = g_line[com];
    const Uart& u = g_uart[com];
    if (!line.backend) return;
    LineOutbox out(com);
    bool breakOn = u.lcr & LCR_SBC;
    if (breakOn != line.breakOn) {
        line.backend->SetBreak(breakOn, out);
        line.breakOn = breakOn;
    }
    uint16_t divisor = static_cast<uint16_t>(u.dll | (u.dlm << 8));
    uint8_t format = u.lcr & LCR_FORMAT;
    if (line.formatApplied && divisor == line.appliedDivisor && format == line.appliedLcr) return;
    if (!line.backend->SetFormat(divisor, format, out)) return;
    line.formatApplied = true;
    line.appliedDivisor = divisor;
    line.appliedLcr = format;
}

void LineApplyModem(int com) {
    Line& line = g_line[com];
    if (!line.backend) return;
    int bits = g_uart[com].mcr & (MCR_DTR | MCR_RTS);
    if (bits == line.appliedModem) return;
    LineOutbox out(com);
    line.backend->SetModemLines(bits & MCR_DTR, bits & MCR_RTS, out);
    line.appliedModem = bits;
}

void LinePurge(int com, bool receive, bool transmit) {
    Line& line = g_line[com];
    if (!line.backend) return;
    if (receive) line.backlog.clear();
    // What the program wrote before stays in order ahead of the purge.
    LineOutbox out(com);
    line.backend->Purge(receive, transmit, out);
}

void BindComKind(int com, const std::string& description, const LineKind& kind) {
    pc::BindComDevice(com, description);
    if (com >= 1 && com <= kComs) g_line[com - 1].kind = &kind;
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

std::string HostComDevice(int com) {
    return ValidCom(com) ? kComDevicePaths[com - 1] : std::string();
}

void BindComDevice(int com, const std::string& path) {
    if (!ValidCom(com)) return;
    UnbindCom(com);
    Line& line = g_line[com - 1];
    line.bound = true;
    line.binding = Binding{path};
}

void BindComFd(int com, int fd) {
    if (!ValidCom(com)) return;
    UnbindCom(com);
    Line& line = g_line[com - 1];
    line.bound = true;
    line.binding = Binding{"descriptor " + std::to_string(fd), true, fd};
}

void UnbindCom(int com) {
    if (!ValidCom(com)) return;
    CloseLine(com - 1);
    g_line[com - 1] = Line{};
    TableEntryUnset(com - 1);
}

void RebindCom(int com) {
    if (!ValidCom(com) || !g_line[com - 1].bound) return;
    Line& line = g_line[com - 1];
    Binding binding = line.binding;
    const LineKind* kind = line.kind;
    UnbindCom(com);
    line.bound = true;
    line.binding = binding;
    line.kind = kind;
}

std::string ComDevice(int com) {
    return ValidCom(com) ? g_line[com - 1].binding.path : std::string();
}

bool ComCanSetSpeed(int com) {
    return !ValidCom(com) || !IsRawLineUrl(g_line[com - 1].binding.path);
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
    int err = 0;
    if (!line.hungUp && line.backend->LooksHungUp(&err)) MarkHungUp(line, err);
    return line.hungUp;
}

std::string ComHangUpReason(int com) {
    if (!ComHungUp(com)) return "";
    const Line& line = g_line[com - 1];
    return line.backend->DescribeHangUp(line.hangUpError);
}

uint32_t ComLastHeard(int com) {
    return ValidCom(com) && LineIsOpen(com - 1) ? g_line[com - 1].lastHeard : 0;
}

bool ComIsNetworked(int com) {
    return ValidCom(com) && IsLineUrl(g_line[com - 1].binding.path);
}

std::string ComOpenError(int com) {
    return ValidCom(com) ? g_line[com - 1].openError : std::string();
}

std::string ComOpenFailure(int com) {
    if (!ValidCom(com)) return "COM" + std::to_string(com) + ": no existe (COM1 a COM4)";
    std::string why = ComOpenError(com);
    if (!why.empty()) return why;
    return ComDevice(com) + ": no se pudo abrir";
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
    WaitSet set;
    bool watched[kComs] = {};  // the line's device is in the wait
    bool forInput[kComs] = {};
    bool ready = false;
    for (int com = 0; com < kComs; ++com) {
        Line& line = g_line[com];
        if (!line.backend) continue;
        if (!line.backlog.empty() && UartHasRoom(g_uart[com])) ready = true;
        if (line.hungUp) continue;  // a hung-up device would report itself without end
        bool input = line.backlog.size() < kBacklogLow;
        bool output = !line.txPending.empty();
        if (!input && !output) continue;
        line.backend->PrepareWait(set, input, output);
        watched[com] = true;
        forInput[com] = input;
    }
    set.AddSignalWake();
    int rc = set.Wait(ready ? 0 : os::MsUntilNextTick());
    bool quiet[kComs] = {};  // waited on for input, and the wait saw none
    for (int com = 0; rc >= 0 && com < kComs; ++com) {
        if (!watched[com]) continue;
        Line& line = g_line[com];
        LineBackend::Woken w = line.backend->Woke(set);
        if (w.hungUp) MarkHungUp(line, w.error);
        if (forInput[com] && !w.activity) quiet[com] = true;
    }
    for (int com = 0; com < kComs; ++com) TakeIn(com, !quiet[com]);
    FlushAll();
    AfterHardwareOperation();
}

void ReleaseLines() {
    for (int com = 0; com < kComs; ++com) CloseLine(com);
}

}  // namespace pc
