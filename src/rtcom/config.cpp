// The serial port driver, configuration half: driver start, line speed and format, FIFO
// detection, flow-control protocol, I/O base, IRQ line and multiport board, direct access to the
// line and modem status, polled transfer, and the 8259 and vector primitives. Everything reaches
// the machine through the hardware operations of pc/hw.h.
#include <cstdlib>
#include <cstring>

#include "rtcom/rtcom_private.h"
#include "util/os.h"

using namespace uart;
using namespace rtcom;

namespace {

void ChangeIrqMask(unsigned irq, bool masked) {
    if (irq == pic::kCascadeIrq) return;  // the cascade from the slave controller stays as it is
    uint16_t maskPort = irq <= pic::kLastMasterIrq ? pic::kMasterData : pic::kSlaveData;
    uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    // Interrupts are held off across the read and the write, or a handler changing the same mask
    // in between would have its change overwritten.
    DisableInterrupts();
    uint8_t mask = InByte(maskPort);
    OutByte(maskPort,
            masked ? static_cast<uint8_t>(mask | bit) : static_cast<uint8_t>(mask & ~bit));
    EnableInterrupts();
}

}  // namespace

COMPORT PortTable[4];
unsigned char PortIRQ[4] = {4, 3, 4, 3};
int DriverInitialized = 0;

int BoardType = 0;
uint16_t BoardStatusPort = 0;
unsigned char BoardIRQ = 0;
IsrRoutine BoardOldVector = nullptr;
int BoardDescribed = 0;
int FirstBoardPort = 4;
// Filled at compile time, so the map never shows zero entries at start-up, which would name port
// 0.
constinit std::array<unsigned char, 256> BoardPortMap = [] {
    std::array<unsigned char, 256> map{};
    map.fill(NO_BOARD_PORT);
    return map;
}();

// The first run clears the port table, so a base given with SetIOBase before it is lost. Later
// runs return at once and leave the table alone.
void RTComInit() {
    if (DriverInitialized) return;
    DriverInitialized = 1;
    std::memset(PortTable, 0, sizeof PortTable);
    for (int i = 0; i < 4; ++i) {
        COMPORT& p = PortTable[i];
        p.IOBase = ReadBiosComBase(i);
        // The receive service reads a zero here as a refused store and would mark the first
        // character as following an overflow.
        p.LastPut = 1;
        p.TXEnabled = 1;
        p.TXBurst = 1;
        p.RXFlowing = 1;
        p.FIFOTrigger = FIFO_UNKNOWN;
        p.FIFOPresent = FIFO_UNKNOWN;
    }
    BoardOldVector = nullptr;
    BoardDescribed = 0;
    FirstBoardPort = 4;

    // However the program ends, every port is closed and every vector given back.
    os::InstallExitSignals();
    // The hook has a flag of its own, so it is registered once even if DriverInitialized is
    // cleared and this runs again.
    static bool exitHookRegistered = false;
    if (!exitHookRegistered) {
        exitHookRegistered = true;
        std::atexit(RTComExit);
    }
}

int InitPort(int port, long baud, int parity, int stopbits, int databits) {
    if (baud == 0) return -1;  // no divisor exists for it
    // Adding the remainder before dividing rounds to the nearest divisor: the quotient goes up by
    // one once the remainder reaches half the baud rate.
    uint16_t divisor =
        static_cast<uint16_t>(static_cast<int32_t>((kClockBaud + kClockBaud % baud) / baud));
    if (!DriverInitialized) RTComInit();
    COMPORT& p = PortTable[port];
    uint16_t b = p.IOBase;
    if (b == 0) return -1;

    // The interrupt sources go off before DLAB is set, because with DLAB on this same offset is
    // the high half of the divisor. The later LCR write sets the format and ends divisor access.
    OutByte(b + kIER, 0x00);
    OutByte(b + kLCR, LCR_DLAB);
    OutByte(b + kDLL, static_cast<uint8_t>(divisor & 0xFF));
    OutByte(b + kDLM, static_cast<uint8_t>(divisor >> 8));
    uint8_t parityBits = parity == PARITY_EVEN  ? LCR_PARITY | LCR_EPAR
                         : parity == PARITY_ODD ? LCR_PARITY
                                                : 0x00;
    // Word length in bits 0-1, stop bits in bit 2: summed as given, not checked.
    OutByte(b + kLCR,
            static_cast<uint8_t>((databits - 5) + (stopbits - 1) * LCR_STOP + parityBits));
    OutByte(b + kMCR, MCR_OPEN);
    // These reads discard what an earlier use left behind: a pending transmitter report, old error
    // bits and a stale received byte.
    InByte(b + kIIR);
    InByte(b + kLSR);
    InByte(b + kRBR);
    // The default level replaces a trigger chosen earlier, so a caller who wants another one calls
    // EnableFIFO after InitPort.
    if (HasFIFO(port) == 1) EnableFIFO(port, FIFO_DEFAULT_LEVEL);
    p.Initialized = 1;
    return 0;
}

// Probes the UART once and keeps the answer in FIFOPresent. The probe has to switch the FIFO on to
// see it, so it ends by setting a definite level, or zero when there is no FIFO.
int HasFIFO(int port) {
    COMPORT& p = PortTable[port];
    if (p.FIFOPresent != FIFO_UNKNOWN) return p.FIFOPresent;
    uint16_t b = p.IOBase;
    if (InByte(b + kIIR) & IIR_RESERVED) {
        p.FIFOPresent = 0;
    } else {
        OutByte(b + kFCR, FCR_ENABLE);
        p.FIFOPresent = (InByte(b + kIIR) & IIR_FIFO_ON) == IIR_FIFO_ON ? 1 : 0;
    }
    // FIFOPresent is settled before these calls, so the HasFIFO call inside EnableFIFO returns at
    // once instead of recursing without end.
    if (p.FIFOPresent == 1)
        EnableFIFO(port, p.FIFOTrigger == FIFO_UNKNOWN ? FIFO_DEFAULT_LEVEL : p.FIFOTrigger);
    else
        EnableFIFO(port, 0);
    return p.FIFOPresent;
}

int EnableFIFO(int port, int level) {
    uint8_t fcr;
    switch (level) {
    case 0: fcr = 0x00; break;
    case 1: fcr = FCR_ENABLE | FCR_TRIGGER_1; break;
    case 4: fcr = FCR_ENABLE | FCR_TRIGGER_4; break;
    case 8: fcr = FCR_ENABLE | FCR_TRIGGER_8; break;
    case 14: fcr = FCR_ENABLE | FCR_TRIGGER_14; break;
    default: return -1;
    }
    COMPORT& p = PortTable[port];
    // Noted before HasFIFO runs, since that call fills FIFOPresent in.
    bool probePending = p.FIFOPresent == FIFO_UNKNOWN;
    OutByte(p.IOBase + kFCR, fcr);
    if (level == 0) {
        p.TXBurst = 1;
    } else {
        if (HasFIFO(port) == 0) return -1;
        // The first probe sets the FIFO up at its own level; the one asked for here wins.
        if (probePending) OutByte(p.IOBase + kFCR, fcr);
        // TXBurst is how many bytes the transmit service may write for one empty report. It is
        // raised only when a FIFO is there to take them.
        p.TXBurst = FIFO_BURST;
    }
    p.FIFOTrigger = static_cast<int16_t>(level);
    return 0;
}

// On boards of type 1 and 2 this also enters the port in the status map, so SetCOMBoardTyp must
// come first: it sets BoardDescribed and wipes the map. Where a status value has several bits set,
// the port entered last owns it.
void SetIOBase(int port, unsigned base) {
    PortTable[port].IOBase = static_cast<uint16_t>(base);
    if (!BoardDescribed || (BoardType != 1 && BoardType != 2) || port < FirstBoardPort) return;
    long long bit = static_cast<long long>(port) - FirstBoardPort;
    if (bit > 7) return;  // no status value carries that bit
    for (unsigned v = 1; v <= 255; ++v)
        if (v & (1u << bit)) BoardPortMap[v] = static_cast<unsigned char>(port);
}

// Only records the line. Vector and mask follow when EnableCOMInterrupt runs, so set it before
// that.
int SetIRQ(int port, int irq) {
    if (port < 0 || port > 3 || irq < 0 || irq > 15) return -1;
    PortIRQ[port] = static_cast<unsigned char>(irq);
    return 0;
}

int SetCOMBoardTyp(int type, unsigned address, int irq, int firstport) {
    BoardType = type;
    BoardIRQ = static_cast<unsigned char>(irq & 0xFF);
    FirstBoardPort = firstport;
    if (type == 0) {
        BoardStatusPort = static_cast<uint16_t>(address);
    } else if (type == 1 || type == 2) {
        BoardStatusPort = static_cast<uint16_t>(address + 7);
        BoardPortMap.fill(NO_BOARD_PORT);
    } else {
        return -1;
    }
    // Read before EnableCOMInterrupt points the line at a board routine, so that RTComExit can put
    // the former one back.
    BoardOldVector = GetIRQHandler(BoardIRQ);
    BoardDescribed = 1;
    return 0;
}

void SetProtocol(int port, int protocol, int rxflow) {
    COMPORT& p = PortTable[port];
    uint16_t b = p.IOBase;
    p.Protocol = static_cast<int16_t>(protocol);
    p.RXFlowControl = static_cast<int16_t>(rxflow);
    p.RXFlowing = 1;
    switch (protocol) {
    case PROTOCOL_NONE: p.TXEnabled = 1; break;
    case PROTOCOL_XONXOFF:
        p.TXEnabled = 1;
        if (rxflow) SendCharPolled(port, XON);
        break;
    case PROTOCOL_RTSCTS:
    case PROTOCOL_DTRDSR:
        OutByte(b + kMCR, static_cast<uint8_t>(InByte(b + kMCR) | MCR_FLOW));
        // The line is sampled here because the modem service updates TXEnabled only when the UART
        // reports a change; a peer that is already ready would otherwise go unnoticed.
        p.TXEnabled = (InByte(b + kMSR) & PeerReadyLine(protocol)) ? 1 : 0;
        break;
    default: break;
    }
}

int PortInstalled(int port) {
    return PortTable[port].IOBase != 0 ? 1 : 0;
}

int LineStatus(int port) {
    return InByte(PortTable[port].IOBase + kLSR);
}

int ModemStatus(int port) {
    return InByte(PortTable[port].IOBase + kMSR);
}

int ModemControl(int port, int operation, int bits) {
    uint16_t mcr = PortTable[port].IOBase + kMCR;
    uint8_t b = static_cast<uint8_t>(bits);
    // The receive service also changes this register when it stops a peer, so the read and write
    // must not be split by an interrupt.
    DisableInterrupts();
    if (operation != MODEM_CLEAR && operation != MODEM_SET) {
        EnableInterrupts();
        return -1;
    }
    uint8_t value = InByte(mcr);
    OutByte(mcr, operation == MODEM_CLEAR ? static_cast<uint8_t>(value & ~b)
                                          : static_cast<uint8_t>(value | b));
    EnableInterrupts();
    return 0;
}

uint16_t ReceiveCharPolled(int port) {
    uint16_t b = PortTable[port].IOBase;
    uint8_t lsr;
    // Waits without a time limit. The status is kept from the read that ended the wait, since
    // reading LSR clears its error bits.
    do {
        lsr = InByte(b + kLSR);
    } while ((lsr & LSR_RX_ANY) == 0);
    uint8_t data = InByte(b + kRBR);
    return static_cast<uint16_t>((lsr & LSR_RX_ANY) * 256 + data);
}

void SendCharPolled(int port, int character) {
    uint16_t b = PortTable[port].IOBase;
    while ((InByte(b + kLSR) & LSR_THRE) == 0) {
    }
    OutByte(b + kTHR, static_cast<uint8_t>(character));
}

const char* COMError(uint16_t word) {
    // A word may carry several errors; the first match in this order is the one reported.
    if (word & RXERR_FRAMING) return "frame error";
    if (word & RXERR_PARITY) return "parity error";
    if (word & RXERR_OVERRUN) return "overrun error";
    if (word & RXERR_OVERFLOW) return "buffer overflow";
    if (word & RXERR_BREAK) return "break";
    return "no error";
}

void DisableIRQ(unsigned irq) {
    ChangeIrqMask(irq, true);
}

void EnableIRQ(unsigned irq) {
    ChangeIrqMask(irq, false);
}

void SetIRQHandler(unsigned irq, IsrRoutine handler) {
    // The line is masked while its vector changes, so no interrupt goes through a vector in
    // transition. It is left unmasked whatever its state was before.
    DisableIRQ(irq);
    SetVector(pic::VectorOfIrq(irq), handler);
    EnableIRQ(irq);
}

IsrRoutine GetIRQHandler(unsigned irq) {
    return GetVector(pic::VectorOfIrq(irq));
}
