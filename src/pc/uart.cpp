// The UART registers: a 16550A (16-byte receive FIFO) or a 16450 (one holding register).
// Transmission is immediate: a byte written to THR is handed to the host line, and the
// transmitter is empty again at once unless the host has not yet taken earlier output.
#include "pc/machine.h"

namespace pc::detail {

Uart g_uart[kComs];

namespace {

int Capacity(const Uart& u) { return UartFifoMode(u) ? Uart::kDepth : 1; }
int Trigger(const Uart& u) { return kUartTriggers[u.fcr >> 6]; }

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
    if (u.count > 0) value |= 0x01;
    if (!u.thrHeld) value |= 0x60;  // THRE and TEMT
    if (UartFifoMode(u) && ErrorInFifo(u)) value |= 0x80;
    if (!u.readSinceLsr && u.count > 0) u.fifo[0].shown = true;
    u.lsrLatch = 0;
    u.readSinceLsr = false;
    return value;
}

void WriteFcr(Uart& u, uint8_t value) {
    if (u.model != UartModel::U16550A) return;  // the 16450 has no FCR
    bool wasFifo = UartFifoMode(u);
    if (value & 0x02) {  // receive FIFO reset
        u.count = 0;
        u.timeoutPending = false;
    }
    u.fcr = (value & 0x01) ? static_cast<uint8_t>(value & 0xC9) : 0;
    if (wasFifo != UartFifoMode(u)) u.timeoutPending = false;
    // Characters beyond the new capacity stay and are read out first; nothing is lost.
}

}  // namespace

bool UartHasRoom(const Uart& u) { return u.count < Capacity(u); }

void UartPush(Uart& u, const RxEntry& e) {
    if (u.count < static_cast<int>(sizeof u.fifo / sizeof u.fifo[0])) u.fifo[u.count++] = e;
}

void UartTakeInDone(Uart& u, bool moreArriving) {
    if (!moreArriving && UartFifoMode(u) && u.count > 0 && u.count < Trigger(u)) u.timeoutPending = true;
}

void UartTransmitterFreed(Uart& u) {
    if (!u.thrHeld) return;
    u.thrHeld = false;
    u.threPending = true;
}

void UartSetModemStatus(Uart& u, uint8_t status) {
    uint8_t changed = static_cast<uint8_t>(u.msrStatus ^ status);
    if (changed & 0x10) u.msrDelta |= 0x01;                       // delta CTS
    if (changed & 0x20) u.msrDelta |= 0x02;                       // delta DSR
    if ((u.msrStatus & 0x40) && !(status & 0x40)) u.msrDelta |= 0x04;  // trailing edge of RI
    if (changed & 0x80) u.msrDelta |= 0x08;                       // delta DCD
    u.msrStatus = status;
}

void UartReset(Uart& u) {
    UartModel model = u.model;
    u = Uart{};
    u.model = model;
}

uint8_t UartRead(int com, int reg) {
    Uart& u = g_uart[com];
    bool dlab = u.lcr & 0x80;
    switch (reg) {
        case 0: return dlab ? u.dll : ReadRbr(com, u);
        case 1: return dlab ? u.dlm : u.ier;
        case 2: {
            uint8_t id = UartInterruptId(u);
            if (id == 0x02) u.threPending = false;
            return static_cast<uint8_t>(id | (UartFifoMode(u) ? 0xC0 : 0x00));
        }
        case 3: return u.lcr;
        case 4: return u.mcr;
        case 5: return ReadLsr(u);
        case 6: {
            uint8_t value = static_cast<uint8_t>(u.msrStatus | u.msrDelta);
            u.msrDelta = 0;
            return value;
        }
        default: return u.scr;
    }
}

void UartWrite(int com, int reg, uint8_t value) {
    Uart& u = g_uart[com];
    bool dlab = u.lcr & 0x80;
    switch (reg) {
        case 0:
            if (dlab) {
                u.dll = value;
            } else {
                LineTransmit(com, value);  // sets thrHeld when the host is behind
                u.threPending = !u.thrHeld;
            }
            break;
        case 1:
            if (dlab) {
                u.dlm = value;
            } else {
                bool wasOn = u.ier & 0x02;
                u.ier = value & 0x0F;
                // Turning the transmitter-empty source on with an empty transmitter raises it at once.
                if (!wasOn && (u.ier & 0x02) && !u.thrHeld) u.threPending = true;
            }
            break;
        case 2: WriteFcr(u, value); break;
        case 3:
            u.lcr = value;
            if (!(value & 0x80)) LineApplyFormat(com);
            break;
        case 4:
            u.mcr = value & 0x1F;
            LineApplyModem(com);
            break;
        case 7: u.scr = value; break;
        default: break;  // LSR and MSR are not written
    }
}

}  // namespace pc::detail
