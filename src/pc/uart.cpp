// The UART registers: a 16550A (16-byte receive FIFO) or a 16450 (one holding register).
// Transmission is immediate: a byte written to THR is handed to the host line, and the
// transmitter is empty again at once unless the host has not yet taken earlier output.
#include "pc/machine.h"

namespace pc::detail {

using namespace uart;

Uart g_uart[kComs];

namespace {

int Capacity(const Uart& u) {
    return UartFifoMode(u) ? Uart::kDepth : 1;
}

bool ErrorInFifo(const Uart& u) {
    for (int i = 0; i < u.count; ++i) {
        if (u.fifo[i].errors != 0 && !u.fifo[i].shown) return true;
    }
    return false;
}

uint8_t ReadRbr(int com, Uart& u) {
    if (u.count == 0) return u.lastData;
    RxEntry e = u.fifo[0];
    for (int i = 1; i < u.count; ++i) u.fifo[i - 1] = u.fifo[i];
    --u.count;
    u.lastData = e.data;
    if (!e.shown) u.lsrLatch |= e.errors;
    u.readSinceLsr = true;
    u.timeoutPending = false;
    LineRefill(com);
    return e.data;
}

uint8_t ReadLsr(Uart& u) {
    uint8_t value = UartLsrErrors(u);
    if (u.count > 0) value |= LSR_DR;
    if (!u.thrHeld) value |= LSR_THRE | LSR_TEMT;
    if (UartFifoMode(u) && ErrorInFifo(u)) value |= LSR_FIFOE;
    if (!u.readSinceLsr && u.count > 0) u.fifo[0].shown = true;
    u.lsrLatch = 0;
    u.readSinceLsr = false;
    return value;
}

void WriteFcr(int com, Uart& u, uint8_t value) {
    if (u.model != UartModel::U16550A) return;  // the 16450 has no FCR
    if (value & (FCR_CLEAR_RX | FCR_CLEAR_TX))
        LinePurge(com, value & FCR_CLEAR_RX, value & FCR_CLEAR_TX);
    bool wasFifo = UartFifoMode(u);
    if (value & FCR_CLEAR_RX) {
        u.count = 0;
        u.timeoutPending = false;
    }
    // The reset bits act once and are not kept; with FIFO_ENABLE clear the rest is ignored.
    u.fcr = (value & FCR_ENABLE)
                ? static_cast<uint8_t>(value & (FCR_TRIGGER_MASK | FCR_DMA | FCR_ENABLE))
                : 0;
    if (wasFifo != UartFifoMode(u)) u.timeoutPending = false;
    // Characters beyond the new capacity stay and are read out first; nothing is lost.
}

}  // namespace

bool UartHasRoom(const Uart& u) {
    return u.count < Capacity(u);
}

void UartPush(Uart& u, const RxEntry& e) {
    if (u.count < static_cast<int>(sizeof u.fifo / sizeof u.fifo[0])) u.fifo[u.count++] = e;
}

void UartTakeInDone(Uart& u, bool moreArriving) {
    if (!moreArriving && UartFifoMode(u) && u.count > 0 && u.count < UartTrigger(u))
        u.timeoutPending = true;
}

void UartTransmitterFreed(Uart& u) {
    if (!u.thrHeld) return;
    u.thrHeld = false;
    u.threPending = true;
}

void UartSetModemStatus(Uart& u, uint8_t status) {
    uint8_t changed = static_cast<uint8_t>(u.msrStatus ^ status);
    if (changed & MSR_CTS) u.msrDelta |= MSR_DCTS;
    if (changed & MSR_DSR) u.msrDelta |= MSR_DDSR;
    if ((u.msrStatus & MSR_RI) && !(status & MSR_RI)) u.msrDelta |= MSR_TERI;
    if (changed & MSR_DCD) u.msrDelta |= MSR_DDCD;
    u.msrStatus = status;
}

void UartReset(Uart& u) {
    UartModel model = u.model;
    u = Uart{};
    u.model = model;
}

uint8_t UartRead(int com, int reg) {
    Uart& u = g_uart[com];
    bool dlab = u.lcr & LCR_DLAB;
    switch (reg) {
    case kRBR: return dlab ? u.dll : ReadRbr(com, u);
    case kIER: return dlab ? u.dlm : u.ier;
    case kIIR: {
        uint8_t id = UartInterruptId(u);
        if (id == IIR_THRI) u.threPending = false;
        return static_cast<uint8_t>(id | (UartFifoMode(u) ? IIR_FIFO_ON : 0x00));
    }
    case kLCR: return u.lcr;
    case kMCR: return u.mcr;
    case kLSR: return ReadLsr(u);
    case kMSR: {
        uint8_t value = static_cast<uint8_t>(u.msrStatus | u.msrDelta);
        u.msrDelta = 0;
        return value;
    }
    default: return u.scr;
    }
}

void UartWrite(int com, int reg, uint8_t value) {
    Uart& u = g_uart[com];
    bool dlab = u.lcr & LCR_DLAB;
    switch (reg) {
    case kTHR:
        if (dlab) {
            u.dll = value;
        } else {
            LineTransmit(com, value);  // sets thrHeld when the host is behind
            u.threPending = !u.thrHeld;
        }
        break;
    case kIER:
        if (dlab) {
            u.dlm = value;
        } else {
            bool wasOn = u.ier & IER_THRI;
            u.ier = value & IER_ALL;
            // Turning the transmitter-empty source on with an empty transmitter raises it at once.
            if (!wasOn && (u.ier & IER_THRI) && !u.thrHeld) u.threPending = true;
        }
        break;
    case kFCR: WriteFcr(com, u, value); break;
    case kLCR:
        u.lcr = value;
        if (!(value & LCR_DLAB)) LineApplyFormat(com);
        break;
    case kMCR:
        u.mcr = value & MCR_MASK;
        LineApplyModem(com);
        break;
    case kSCR: u.scr = value; break;
    default: break;  // LSR and MSR are not written
    }
}

}  // namespace pc::detail
