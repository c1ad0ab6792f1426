// The serial port driver: UART set-up and polled access, the 8259 and vector primitives, and
// interrupt-driven transfer through the per-port ring buffers. Everything reaches the machine
// through the hardware operations of pc/hw.h.
#include "rtcom/rtcom.h"

#include <cstdlib>
#include <cstring>

#include "util/os.h"

namespace {

// UART registers, as offsets from the port's I/O base.
constexpr uint16_t kRBR = 0;  // also THR, and DLL while DLAB is set
constexpr uint16_t kIER = 1;  // also DLM while DLAB is set
constexpr uint16_t kIIR = 2;  // FCR on write
constexpr uint16_t kLCR = 3;
constexpr uint16_t kMCR = 4;
constexpr uint16_t kLSR = 5;
constexpr uint16_t kMSR = 6;

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;

constexpr unsigned char XON = 0x11;
constexpr unsigned char XOFF = 0x13;

// IRQ 0-7 start at vector 0x08 and IRQ 8-15 at 0x70: IRQ 4 gives 0x0C and IRQ 10 gives 0x72.
int VectorOf(unsigned irq) {
    return irq <= 7 ? static_cast<int>(0x08 + irq) : static_cast<int>(0x70 + (irq - 8));
}

// The slot that keeps the routine found on a port's line: shared with the partner while both
// sit on the same line, the port's own otherwise.
int RestoreSlot(int port) {
    // With ports 0 and 2 both on IRQ 4, port 2 uses slot 0. Moved to IRQ 5 it uses slot 2, so the
    // two saved routines do not mix.
    return PortIRQ[port] == PortIRQ[IRQPartner[port]] ? VectorSlot[port] : port;
}

void ChangeIrqMask(unsigned irq, bool masked) {
    if (irq == 2) return;  // the cascade from the slave controller stays as it is
    uint16_t maskPort = irq <= 7 ? kMasterMask : kSlaveMask;
    // Each controller has eight mask bits, so the line number is taken modulo 8: IRQ 10 becomes
    // bit 2 of the slave's mask, 0x04.
    uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    DisableInterrupts();
    uint8_t mask = InByte(maskPort);
    OutByte(maskPort, masked ? static_cast<uint8_t>(mask | bit) : static_cast<uint8_t>(mask & ~bit));
    EnableInterrupts();
}

// Static storage starts as zeros, and a zero entry would name port 0. This constructor marks the
// whole map as "no port" during start-up.
struct BoardMapInit {
    BoardMapInit() { std::memset(BoardPortMap, 0xFF, sizeof BoardPortMap); }
} boardMapInit;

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
unsigned char BoardPortMap[256];

// Entries 0-3 serve one port alone. Entries 4-7, reached as port + 4, serve the port together with
// its partner, so both partners find the same pair routine.
const IsrRoutine PortHandler[8] = {ComIsr0, ComIsr1, ComIsr2, ComIsr3,
                                   ComIsrPair02, ComIsrPair13, ComIsrPair02, ComIsrPair13};
// Partners are the ports that share a line in the default PortIRQ: 0 with 2 on IRQ 4, and 1 with 3
// on IRQ 3.
const unsigned char IRQPartner[4] = {2, 3, 0, 1};
const unsigned char VectorSlot[4] = {0, 1, 0, 1};
IsrRoutine SavedVector[4] = {nullptr, nullptr, nullptr, nullptr};
// Set once a slot holds the routine found on the line. Without it a later enable would save the
// driver's own handler over the original.
int SavedVectorFilled[4] = {0, 0, 0, 0};
int BuffersAllocated[4] = {0, 0, 0, 0};

// ---------------------------------------------------------------------------------------------
// Configuration and polled access

void RTComInit() {
    if (DriverInitialized) return;
    DriverInitialized = 1;
    std::memset(PortTable, 0, sizeof PortTable);
    for (int i = 0; i < 4; ++i) {
        COMPORT& p = PortTable[i];
        p.IOBase = ReadBiosComBase(i);
        p.LastPut = 1;
        p.TXEnabled = 1;
        p.TXBurst = 1;
        p.RXFlowing = 1;
        // -1 stands for "not known yet" in both fields: no level has been asked for and no probe
        // has been made.
        p.FIFOTrigger = -1;
        p.FIFOPresent = -1;
    }
    BoardOldVector = nullptr;
    BoardDescribed = 0;
    FirstBoardPort = 4;

    // However the program ends, every port is closed and every vector given back.
    os::InstallExitSignals();
    static bool exitHookRegistered = false;
    if (!exitHookRegistered) {
        exitHookRegistered = true;
        std::atexit(RTComExit);
    }
}

int InitPort(int port, long baud, int parity, int stopbits, int databits) {
    if (baud == 0) return -1;  // no divisor exists for it
    // 9600 baud divides evenly and gives 12. For 31250 the remainder is 21450, and (115200 +
    // 21450) / 31250 gives 4, the nearest to the exact 3.69.
    uint16_t divisor = static_cast<uint16_t>(static_cast<int32_t>((115200L + 115200L % baud) / baud));
    if (!DriverInitialized) RTComInit();
    COMPORT& p = PortTable[port];
    uint16_t b = p.IOBase;
    if (b == 0) return -1;

    OutByte(b + kIER, 0x00);
    OutByte(b + kLCR, 0x80);
    OutByte(b + kRBR, static_cast<uint8_t>(divisor & 0xFF));
    OutByte(b + kIER, static_cast<uint8_t>(divisor >> 8));
    uint8_t parityBits = parity == 0 ? 0x18 : parity == 1 ? 0x08 : 0x00;
    // 8 data bits, 1 stop bit and no parity give 0x03. 7 data bits, 1 stop bit and parity 0 (even)
    // give 2 + 0 + 0x18 = 0x1A.
    OutByte(b + kLCR, static_cast<uint8_t>((databits - 5) + (stopbits - 1) * 4 + parityBits));
    // Raises DTR, RTS and both OUT lines. On a PC, OUT2 is what lets the UART's interrupt request
    // reach the bus.
    OutByte(b + kMCR, 0x0F);
    InByte(b + kIIR);
    InByte(b + kLSR);
    InByte(b + kRBR);
    if (HasFIFO(port) == 1) EnableFIFO(port, 8);
    p.Initialized = 1;
    return 0;
}

int HasFIFO(int port) {
    COMPORT& p = PortTable[port];
    if (p.FIFOPresent != -1) return p.FIFOPresent;
    uint16_t b = p.IOBase;
    if (InByte(b + kIIR) & 0x30) {
        p.FIFOPresent = 0;
    } else {
        OutByte(b + kIIR, 0x01);
        // Both top bits must be set: an IIR of 0xC1 counts as a FIFO, while 0x81 does not.
        p.FIFOPresent = (InByte(b + kIIR) & 0xC0) == 0xC0 ? 1 : 0;
    }
    if (p.FIFOPresent == 1)
        EnableFIFO(port, p.FIFOTrigger == -1 ? 8 : p.FIFOTrigger);
    else
        EnableFIFO(port, 0);
    return p.FIFOPresent;
}

int EnableFIFO(int port, int level) {
    uint8_t fcr;
    // Bit 0 switches the FIFO on and the top two bits choose the receive trigger, so level 8 is
    // 0x80 + 0x01. A level outside this list is refused before the UART is touched.
    switch (level) {
        case 0: fcr = 0x00; break;
        case 1: fcr = 0x01; break;
        case 4: fcr = 0x41; break;
        case 8: fcr = 0x81; break;
        case 14: fcr = 0xC1; break;
        default: return -1;
    }
    COMPORT& p = PortTable[port];
    bool probePending = p.FIFOPresent == -1;
    OutByte(p.IOBase + kIIR, fcr);
    if (level == 0) {
        p.TXBurst = 1;
    } else {
        if (HasFIFO(port) == 0) return -1;
        // The first probe sets the FIFO up at its own level; the one asked for here wins.
        if (probePending) OutByte(p.IOBase + kIIR, fcr);
        // 16 bytes is the depth of the 16550's transmit FIFO, so one empty report can be answered
        // with a full load.
        p.TXBurst = 16;
    }
    p.FIFOTrigger = static_cast<int16_t>(level);
    return 0;
}

void SetIOBase(int port, unsigned base) {
    PortTable[port].IOBase = static_cast<uint16_t>(base);
    if (!BoardDescribed || (BoardType != 1 && BoardType != 2) || port < FirstBoardPort) return;
    long long bit = static_cast<long long>(port) - FirstBoardPort;
    if (bit > 7) return;  // no status value carries that bit
    // With FirstBoardPort 0, port 2 has bit 2 and takes the values 4-7, 12-15 and so on. Entry 0
    // is never written, so a status of zero still means "no port".
    for (unsigned v = 1; v <= 255; ++v)
        if (v & (1u << bit)) BoardPortMap[v] = static_cast<unsigned char>(port);
}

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
        std::memset(BoardPortMap, 0xFF, sizeof BoardPortMap);
    } else {
        return -1;
    }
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
        case 0:
            p.TXEnabled = 1;
            break;
        case 1:
            p.TXEnabled = 1;
            // Releases a peer that an earlier XOFF may have left waiting.
            if (rxflow) SendCharPolled(port, XON);
            break;
        case 2:
        case 3: {
            OutByte(b + kMCR, static_cast<uint8_t>(InByte(b + kMCR) | 0x03));
            uint8_t line = protocol == 2 ? 0x10 : 0x20;  // CTS, DSR
            p.TXEnabled = (InByte(b + kMSR) & line) ? 1 : 0;
            break;
        }
        default:
            break;
    }
}

int PortInstalled(int port) { return PortTable[port].IOBase != 0 ? 1 : 0; }

int LineStatus(int port) { return InByte(PortTable[port].IOBase + kLSR); }

int ModemStatus(int port) { return InByte(PortTable[port].IOBase + kMSR); }

int ModemControl(int port, int operation, int bits) {
    uint16_t mcr = PortTable[port].IOBase + kMCR;
    uint8_t b = static_cast<uint8_t>(bits);
    DisableInterrupts();
    if (operation != 0 && operation != 1) {
        EnableInterrupts();
        return -1;
    }
    uint8_t value = InByte(mcr);
    OutByte(mcr, operation == 0 ? static_cast<uint8_t>(value & ~b) : static_cast<uint8_t>(value | b));
    EnableInterrupts();
    return 0;
}

uint16_t ReceiveCharPolled(int port) {
    uint16_t b = PortTable[port].IOBase;
    uint8_t lsr;
    do {
        lsr = InByte(b + kLSR);
    } while ((lsr & 0x1F) == 0);
    uint8_t data = InByte(b + kRBR);
    // Status goes in the high byte and data in the low one: 'A' received without errors gives
    // 0x0141. The 0x01 is the data-ready bit, which COMError does not take for an error.
    return static_cast<uint16_t>((lsr & 0x1F) * 256 + data);
}

void SendCharPolled(int port, int character) {
    uint16_t b = PortTable[port].IOBase;
    while ((InByte(b + kLSR) & 0x20) == 0) {
    }
    OutByte(b + kRBR, static_cast<uint8_t>(character));
}

const char* COMError(uint16_t word) {
    // The masks from 0x0200 to 0x1000 are LSR bits 1-4 moved up by eight. 0x8000 is no UART bit:
    // ReceiveStep adds it after a character found no room.
    if (word & 0x0800) return "frame error";
    if (word & 0x0400) return "parity error";
    if (word & 0x0200) return "overrun error";
    if (word & 0x8000) return "buffer overflow";
    if (word & 0x1000) return "break";
    return "no error";
}

void DisableIRQ(unsigned irq) { ChangeIrqMask(irq, true); }

void EnableIRQ(unsigned irq) { ChangeIrqMask(irq, false); }

void SetIRQHandler(unsigned irq, IsrRoutine handler) {
    DisableIRQ(irq);
    SetVector(VectorOf(irq), handler);
    EnableIRQ(irq);
}

IsrRoutine GetIRQHandler(unsigned irq) { return GetVector(VectorOf(irq)); }

// ---------------------------------------------------------------------------------------------
// Interrupt service

namespace {

// What a service step asks of ServeUart: read IIR again, run the transmit step right away, or
// leave the service.
enum class Step { Next, Transmit, End };

// Answers one transmitter-empty report. A waiting XOFF or XON goes out ahead of queued data, and
// even while the peer has stopped this side, since it governs the other direction.
Step TransmitStep(COMPORT& p) {
    uint16_t b = p.IOBase;
    switch (p.FlowCharPending) {
        case 0: break;
        case 1: OutByte(b + kRBR, XOFF); p.FlowCharPending = 0; return Step::Next;
        case 2: OutByte(b + kRBR, XON); p.FlowCharPending = 0; return Step::Next;
        default: return Step::End;
    }
    if (p.TXEnabled == 0) {
        // Nothing is written here, so no further empty report will follow by itself. TXIdle
        // records that, and the step that sees the peer ready again uses it to start sending
        // directly.
        p.TXIdle = 1;
        return Step::Next;
    }
    for (int i = 1; i <= p.TXBurst; ++i) {
        unsigned char c;
        if (GetOfBuffer(p.TXBuffer, &c, 1) != 1) {
            // Idle is noted only when the first try finds the queue empty. With 5 bytes queued and
            // a burst of 16, five go out, and the empty report they cause comes back here and sets
            // it.
            if (i == 1) p.TXIdle = 1;
            break;
        }
        OutByte(b + kRBR, c);
    }
    return Step::Next;
}

Step ReceiveStep(COMPORT& p) {
    uint16_t b = p.IOBase;
    uint8_t lsr;
    // Drains the receiver in one visit; the status read after each byte tells whether another is
    // waiting.
    do {
        uint8_t data = InByte(b + kRBR);
        lsr = InByte(b + kLSR);
        // Under protocol 1 the two flow characters are acted on and not stored, so the program
        // never sees the bytes 0x11 and 0x13 as data.
        if (p.Protocol == 1 && data == XON) {
            p.TXEnabled = 1;
            // Leaving the loop early loses nothing: ServeUart reads IIR again afterwards, and
            // bytes still waiting are reported there.
            if (p.TXIdle == 1) return Step::Transmit;
        } else if (p.Protocol == 1 && data == XOFF) {
            p.TXEnabled = 0;
        } else {
            // The mask drops the data-ready bit, so a good character has a zero high byte, which
            // ReadChar relies on. 'A' with a framing error becomes 0x0841.
            uint16_t word = static_cast<uint16_t>(data + (lsr & 0x1E) * 256);
            // A zero LastPut means the previous character was refused by a full queue. The first
            // one stored afterwards carries the mark, which shows the reader where the gap lies.
            if (p.LastPut == 0) word |= 0x8000;
            // Two bytes are queued per character, data first, in the order ReadChar takes them
            // apart. A queue of 1024 bytes therefore holds 512 characters.
            unsigned char entry[2] = {static_cast<unsigned char>(word & 0xFF),
                                      static_cast<unsigned char>(word >> 8)};
            p.LastPut = static_cast<int16_t>(PutInBuffer(p.RXBuffer, entry, 2));
        }
    } while (lsr & 0x01);

    // Testing RXFlowing sends the stop signal once per filling; ResumeFlow sets it again after the
    // queue has drained to LowWater.
    if (p.RXFlowControl != 0 && p.Protocol != 0 && p.RXFlowing == 1 && p.RXBuffer != nullptr &&
        p.RXBuffer->Used >= p.HighWater) {
        p.RXFlowing = 0;
        switch (p.Protocol) {
            case 1:
                // An idle transmitter can take the XOFF at once. Otherwise a direct write could
                // overwrite a byte not yet sent, so the character is left for TransmitStep.
                if (p.TXIdle == 1) {
                    p.TXIdle = 0;
                    OutByte(b + kRBR, XOFF);
                } else {
                    p.FlowCharPending = 1;
                }
                break;
            case 2:
            case 3:
                // Drops DTR and RTS together, whichever of the two lines the protocol watches.
                OutByte(b + kMCR, static_cast<uint8_t>(InByte(b + kMCR) & 0xFC));
                break;
            default:
                return Step::End;
        }
    }
    return Step::Next;
}

Step ModemStep(COMPORT& p) {
    uint16_t b = p.IOBase;
    switch (p.Protocol) {
        case 0:
        case 1:
            // The value is not needed, but reading MSR clears the report; otherwise IIR would keep
            // naming it and ServeUart would not finish.
            InByte(b + kMSR);
            return Step::Next;
        case 2:
        case 3: {
            uint8_t line = p.Protocol == 2 ? 0x10 : 0x20;  // CTS, DSR
            if (InByte(b + kMSR) & line) {
                p.TXEnabled = 1;
                if (p.TXIdle == 1) return Step::Transmit;
            } else {
                p.TXEnabled = 0;
            }
            return Step::Next;
        }
        default:
            return Step::End;
    }
}

// Serves one UART until its IIR reports nothing pending. A caller that has already read IIR
// passes the value (reading IIR consumes a transmitter-empty report, so it must not be lost);
// -1 reads it afresh.
void ServeUart(int port, int iir) {
    COMPORT& p = PortTable[port];
    for (;;) {
        // The upper bits of IIR show the FIFO state and would spoil the comparison.
        int id = (iir >= 0 ? iir : InByte(p.IOBase + kIIR)) & 0x0F;
        // The passed value answers for the first round only; from here on IIR is read afresh.
        iir = -1;
        Step step;
        switch (id) {
            // Received data, line errors and the FIFO time-out share one step, because it reads
            // both RBR and LSR and so clears all three. The time-out covers bytes that stay below
            // the trigger level.
            case 0x04:
            case 0x06:
            case 0x0C: step = ReceiveStep(p); break;
            case 0x02: step = Step::Transmit; break;
            case 0x00: step = ModemStep(p); break;
            default: return;  // 0x01: nothing pending; anything else ends the service too
        }
        if (step == Step::Transmit) step = TransmitStep(p);
        if (step == Step::End) return;
    }
}

// Both ports of a shared line, until the first of them has nothing pending.
void ServePair(int first, int second) {
    int iir = -1;
    for (;;) {
        // The first port is asked again after the second has been served, since it may have raised
        // a new request meanwhile. While one is pending the shared line can stay active, and an
        // edge-triggered controller would see no new interrupt.
        ServeUart(first, iir);
        ServeUart(second, -1);
        iir = InByte(PortTable[first].IOBase + kIIR);
        if (iir & 0x01) return;
    }
}

// A board names its ports by number; one outside the port table is not served, and the service
// of this interrupt ends there.
bool ServeBoardPort(long long port) {
    if (port < 0 || port > 3) return false;
    ServicePort(static_cast<int>(port));
    return true;
}

void EndOfInterrupt(unsigned line) {
    // Interrupts go off first and are left off, so the line released by the next write cannot
    // enter its handler again before this one has returned.
    DisableInterrupts();
    OutByte(kMasterCommand, kEndOfInterrupt);
    if (line > 7) OutByte(kSlaveCommand, kEndOfInterrupt);
}

template <int Port>
void PortEntry() {
    // Other devices may interrupt during the service. This line itself stays blocked by the 8259
    // until EndOfInterrupt.
    EnableInterrupts();
    ServicePort(Port);
    EndOfInterrupt(PortIRQ[Port]);
}

template <int First, int Second>
void PairEntry() {
    EnableInterrupts();
    ServePair(First, Second);
    // Either port's line would do: SelectPortHandler picks a pair routine only when both have the
    // same one.
    EndOfInterrupt(PortIRQ[First]);
}

}  // namespace

void ServicePort(int port) { ServeUart(port, -1); }

void ComIsr0() { PortEntry<0>(); }
void ComIsr1() { PortEntry<1>(); }
void ComIsr2() { PortEntry<2>(); }
void ComIsr3() { PortEntry<3>(); }
void ComIsrPair02() { PairEntry<0, 2>(); }
void ComIsrPair13() { PairEntry<1, 3>(); }

void BoardIsr0() {
    EnableInterrupts();
    for (;;) {
        uint8_t v = InByte(BoardStatusPort);
        // The status value is a port number counted from FirstBoardPort: with 0 there, a status of
        // 2 serves port 2. Adding in long long keeps a large FirstBoardPort from overflowing
        // before the range check.
        if (v == 0xFF || !ServeBoardPort(static_cast<long long>(v) + FirstBoardPort)) break;
    }
    EndOfInterrupt(BoardIRQ);
}

void BoardIsr1() {
    EnableInterrupts();
    for (;;) {
        // Here the status has one bit per port and the map turns it into a single port. Several
        // waiting ports are served one per pass, with the status read anew each time.
        uint8_t p = BoardPortMap[InByte(BoardStatusPort)];
        if (p == 0xFF || !ServeBoardPort(p)) break;
    }
    EndOfInterrupt(BoardIRQ);
}

void BoardIsr2() {
    EnableInterrupts();
    for (;;) {
        uint8_t p = BoardPortMap[InByte(BoardStatusPort)];
        if (p != 0xFF) {
            if (!ServeBoardPort(p)) break;
            continue;
        }
        uint8_t q = BoardPortMap[InByte(static_cast<uint16_t>(BoardStatusPort + 0x40))];
        if (q != 0xFF) {
            if (!ServeBoardPort(static_cast<long long>(q) + 8)) break;
            continue;
        }
        // The first register is looked at once more before leaving, to catch a request raised
        // while the second was being read.
        if (BoardPortMap[InByte(BoardStatusPort)] == 0xFF) break;
    }
    EndOfInterrupt(BoardIRQ);
}

// ---------------------------------------------------------------------------------------------
// Interrupt-driven transfer

int AllocateCOMBuffers(int port, unsigned rxsize, unsigned txsize) {
    // Existing queues are kept with their first sizes. Another size takes effect only after
    // CloseCom has released them.
    if (BuffersAllocated[port]) return 0;
    COMPORT& p = PortTable[port];
    // A queue counts its bytes in 16 bits.
    if (rxsize > 0xFFFF || txsize > 0xFFFF) return -1;
    // A size of zero makes CreateBuffer return null, so it fails here like a lack of memory.
    p.RXBuffer = CreateBuffer(static_cast<uint16_t>(rxsize));
    p.TXBuffer = CreateBuffer(static_cast<uint16_t>(txsize));
    // The port gets both queues or neither. DestroyBuffer accepts a null queue but does not reset
    // the pointer, hence the assignments below.
    if (p.RXBuffer == nullptr || p.TXBuffer == nullptr) {
        DestroyBuffer(&p.RXBuffer);
        DestroyBuffer(&p.TXBuffer);
        p.RXBuffer = nullptr;
        p.TXBuffer = nullptr;
        return -1;
    }
    BuffersAllocated[port] = 1;
    // For 1024 bytes the marks are 716 and 307. The gap between them keeps the peer from being
    // stopped and released at every character. The product is formed in 32 bits, as 65535 * 70
    // does not fit in 16.
    p.HighWater = static_cast<uint16_t>(static_cast<uint32_t>(rxsize) * 70 / 100);
    p.LowWater = static_cast<uint16_t>(static_cast<uint32_t>(rxsize) * 30 / 100);
    return 0;
}

// Switches a port to interrupt-driven transfer: queues first, then the vector, and the UART's own
// sources last, so an interrupt finds everything it needs. Returns -1 without a started driver or
// an I/O base, and -2 without queues.
int EnableCOMInterrupt(int port, unsigned size) {
    COMPORT& p = PortTable[port];
    if (!DriverInitialized || p.IOBase == 0) return -1;
    if (AllocateCOMBuffers(port, size, size) != 0) return -2;
    p.IntEnabled = 1;
    if (port < FirstBoardPort) {
        int slot = RestoreSlot(port);
        // When the partner already runs on this line, the vector holds a driver routine, and
        // saving that would lose the original.
        if (!SavedVectorFilled[slot]) {
            SavedVector[slot] = GetIRQHandler(PortIRQ[port]);
            SavedVectorFilled[slot] = 1;
        }
        SelectPortHandler(port);
    } else {
        IsrRoutine entry = BoardType == 0 ? BoardIsr0
                         : BoardType == 1 ? BoardIsr1
                         : BoardType == 2 ? BoardIsr2
                                          : nullptr;
        if (entry != nullptr) SetIRQHandler(BoardIRQ, entry);
        EnableIRQ(BoardIRQ);
    }
    uint16_t b = p.IOBase;
    InByte(b + kLSR);
    InByte(b + kRBR);
    OutByte(b + kMCR, 0x0F);
    // Set before IER is written, because the service can run as soon as the sources are open.
    p.TXIdle = 1;
    OutByte(b + kIER, 0x0F);
    return 0;
}

// On a shared line both ports decide which handler is right. On a separate one the port is passed
// as its own partner, so the choice falls to its own handler or the saved vector.
void SelectPortHandler(int port) {
    int partner = IRQPartner[port];
    if (PortIRQ[partner] == PortIRQ[port])
        ApplyPortHandler(port, partner, SavedVector[VectorSlot[port]], PortHandler[port],
                         PortHandler[partner], PortHandler[port + 4]);
    else
        ApplyPortHandler(port, port, SavedVector[port], PortHandler[port], PortHandler[port],
                         PortHandler[port]);
}

void ApplyPortHandler(int port, int partner, IsrRoutine saved, IsrRoutine own, IsrRoutine partners,
                      IsrRoutine pair) {
    bool mine = PortTable[port].IntEnabled != 0;
    bool theirs = PortTable[partner].IntEnabled != 0;
    // With ports 0 and 2 on IRQ 4 both enabled, the pair routine serves them. Once port 2 is
    // disabled, the call for it picks port 0's routine, and after port 0 the saved vector returns.
    IsrRoutine chosen = mine && theirs ? pair : mine ? own : theirs ? partners : saved;
    SetIRQHandler(PortIRQ[port], chosen);
    // SetIRQHandler leaves the line unmasked, so masking an unused line has to come after it.
    if (!mine && !theirs)
        DisableIRQ(PortIRQ[port]);
    else
        EnableIRQ(PortIRQ[port]);
}

void DisableCOMInterrupt(int port) {
    COMPORT& p = PortTable[port];
    if (p.IntEnabled == 0) return;
    // The UART is silenced before the vector is given back, so no request of its own arrives at
    // the former handler.
    OutByte(p.IOBase + kIER, 0x00);
    p.IntEnabled = 0;
    if (port < FirstBoardPort) SelectPortHandler(port);
}

namespace {

// IER with the transmitter-empty source off and on again: the UART reports an empty
// transmitter at once, and its service sends what is queued.
void RestartTransmitter(COMPORT& p) {
    OutByte(p.IOBase + kIER, 0x0D);
    // Cleared between the two writes: the second can raise the interrupt at once, and a later
    // assignment could wipe out the idle mark its service sets.
    p.TXIdle = 0;
    OutByte(p.IOBase + kIER, 0x0F);
}

}  // namespace

// Called by ReadChar to let a stopped peer continue. It acts on the receive side only after a stop
// was signalled and the queue has fallen to LowWater.
void ResumeFlow(int port) {
    COMPORT& p = PortTable[port];
    if (p.IntEnabled == 0 || p.RXFlowControl == 0) return;
    if (p.TXBuffer != nullptr && p.TXBuffer->Used > 0) RestartTransmitter(p);
    if (p.RXFlowing == 1 || p.RXBuffer == nullptr || p.RXBuffer->Used > p.LowWater) return;
    p.RXFlowing = 1;
    switch (p.Protocol) {
        case 1:
            if (p.TXIdle == 1) {
                p.TXIdle = 0;
                OutByte(p.IOBase + kRBR, XON);
            } else {
                // This also replaces an XOFF that has not gone out yet; the peer then receives
                // just the XON.
                p.FlowCharPending = 2;
            }
            break;
        case 2:
        case 3:
            OutByte(p.IOBase + kMCR, static_cast<uint8_t>(InByte(p.IOBase + kMCR) | 0x03));
            break;
        default:
            break;
    }
}

int ReadChar(int port, int* character) {
    // Runs before the entry is taken, so the queue is judged without this read.
    ResumeFlow(port);
    unsigned char entry[2];
    // -1 means nothing to read. Error results have a zero low byte, so none of them can equal it.
    if (GetOfBuffer(PortTable[port].RXBuffer, entry, 2) < 2) return -1;
    // On an error the data byte is dropped and *character stays untouched. A framing error returns
    // 2048, an overflow mark alone -32768; cast to uint16_t, the result suits COMError.
    if (entry[1] != 0) return static_cast<int16_t>(entry[1] << 8);  // the error word, signed
    *character = entry[0];
    return 0;
}

int WriteChar(int port, int character) {
    COMPORT& p = PortTable[port];
    if (p.TXBuffer == nullptr) return -1;  // not in interrupt-driven operation
    unsigned char c = static_cast<unsigned char>(character);
    int stored = PutInBuffer(p.TXBuffer, &c, 1);
    // The character is queued before the restart, so the service finds it. While the peer holds
    // transmission back it just stays queued.
    if (p.TXIdle == 1 && p.TXEnabled == 1) RestartTransmitter(p);
    return stored == 1 ? 0 : -1;
}

unsigned SpaceUsedInRXBuffer(int port) {
    const RINGBUF* rx = PortTable[port].RXBuffer;
    // Counts bytes, two for each received character.
    return rx != nullptr ? rx->Used : 0;
}

void CloseCom(int port) {
    COMPORT& p = PortTable[port];
    // Makes a second close do nothing, which matters because RTComExit goes through every port at
    // exit.
    if (p.IOBase == 0 || p.Initialized == 0) return;
    // Interrupts must stop before the queues are freed, since the service routines use both.
    if (p.IntEnabled == 1) DisableCOMInterrupt(port);
    if (HasFIFO(port) == 1) EnableFIFO(port, 0);
    DestroyBuffer(&p.RXBuffer);
    DestroyBuffer(&p.TXBuffer);
    p.RXBuffer = nullptr;
    p.TXBuffer = nullptr;
    BuffersAllocated[port] = 0;
    WriteBiosComBase(port, p.IOBase);
    p.Initialized = 0;
}

void RTComExit() {
    // The ports are closed first, so their UARTs are quiet when the board's line gets its former
    // routine back.
    for (int port = 0; port < 4; ++port) CloseCom(port);
    if (BoardDescribed) SetIRQHandler(BoardIRQ, BoardOldVector);
}
