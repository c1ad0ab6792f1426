// The serial port driver, transfer half: the interrupt service of a UART, the handler entries
// and the hooking of the IRQ lines, and interrupt-driven transfer through the per-port ring
// buffers.
#include "rtcom/rtcom_private.h"

using namespace uart;
using namespace rtcom;

// Moves serial data between the UARTs and the per-port ring buffers, mostly at interrupt time. A
// received byte goes through ReceiveStep into RXBuffer as a two-byte entry and leaves by ReadChar;
// an outgoing byte enters TXBuffer by WriteChar and reaches the UART in TransmitStep. Both sides
// share the COMPORT flags: TXIdle tells whether a transmitter-empty interrupt is still to be
// expected, TXEnabled whether the peer accepts data, RXFlowing whether the peer has been told it
// may send. EnableCOMInterrupt must succeed before characters can move, and CloseCom undoes it.
const IsrRoutine PortHandler[8] = {ComIsr0,      ComIsr1,      ComIsr2,      ComIsr3,
                                   ComIsrPair02, ComIsrPair13, ComIsrPair02, ComIsrPair13};
const unsigned char IRQPartner[4] = {2, 3, 0, 1};
// Both ports of a pair map to one slot, so a routine found on a shared line is kept once,
// whichever port opens first.
const unsigned char VectorSlot[4] = {0, 1, 0, 1};
IsrRoutine SavedVector[4] = {nullptr, nullptr, nullptr, nullptr};
int SavedVectorFilled[4] = {0, 0, 0, 0};
int BuffersAllocated[4] = {0, 0, 0, 0};

namespace {

// The slot that keeps the routine found on a port's line: shared with the partner while both
// sit on the same line, the port's own otherwise.
int RestoreSlot(int port) {
    // With ports 0 and 2 on the same line, port 2 uses slot 0; on different lines it uses slot 2.
    return PortIRQ[port] == PortIRQ[IRQPartner[port]] ? VectorSlot[port] : port;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Interrupt service

namespace {

// What ServeUart does after a step: Next reads IIR again, Transmit runs TransmitStep at once
// without waiting for an interrupt, End leaves the service.
enum class Step { Next, Transmit, End };

// A pending flow-control character goes ahead of queued data and is sent even while TXEnabled is
// 0, so a port the peer has stopped can still stop or release the peer. The queue waits for the
// next transmitter-empty report.
Step TransmitStep(COMPORT& p) {
    uint16_t b = p.IOBase;
    switch (p.FlowCharPending) {
    case FLOW_NOTHING: break;
    case FLOW_XOFF:
        OutByte(b + kTHR, XOFF);
        p.FlowCharPending = FLOW_NOTHING;
        return Step::Next;
    case FLOW_XON:
        OutByte(b + kTHR, XON);
        p.FlowCharPending = FLOW_NOTHING;
        return Step::Next;
    default: return Step::End;
    }
    // Nothing is written here, so no further transmitter-empty interrupt will follow. TXIdle
    // records that, and the XON or ready line that later lifts the stop then starts transmission
    // directly.
    if (p.TXEnabled == 0) {
        p.TXIdle = 1;
        return Step::Next;
    }
    for (int i = 1; i <= p.TXBurst; ++i) {
        unsigned char c;
        if (GetOfBuffer(p.TXBuffer, &c, 1) != 1) {
            // Idle is noted only when the first read finds the queue empty. With a burst of 16 and
            // 5 bytes queued, the sixth read ends the loop but TXIdle stays as it was, because the
            // bytes just written will bring another interrupt.
            if (i == 1) p.TXIdle = 1;
            break;
        }
        OutByte(b + kTHR, c);
    }
    return Step::Next;
}

Step ReceiveStep(COMPORT& p) {
    uint16_t b = p.IOBase;
    uint8_t lsr;
    do {
        uint8_t data = InByte(b + kRBR);
        lsr = InByte(b + kLSR);
        if (p.Protocol == PROTOCOL_XONXOFF && data == XON) {
            p.TXEnabled = 1;
            // Leaves the loop even if more bytes wait in the receiver; ServeUart reads IIR again
            // after the transmission and comes back for them.
            if (p.TXIdle == 1) return Step::Transmit;
        } else if (p.Protocol == PROTOCOL_XONXOFF && data == XOFF) {
            p.TXEnabled = 0;
        } else {
            // The line status goes into the high byte: 0x41 received with the framing bit 0x08
            // gives 0x0841, stored as 0x41, 0x08.
            uint16_t word = static_cast<uint16_t>(data + (lsr & LSR_INT_ANY) * 256);
            // LastPut is the result of the previous store. After a failed one, the next entry that
            // fits carries the overflow bit, which marks where the gap is.
            if (p.LastPut == 0) word |= RXERR_OVERFLOW;
            unsigned char entry[2] = {static_cast<unsigned char>(word & 0xFF),
                                      static_cast<unsigned char>(word >> 8)};
            p.LastPut = static_cast<int16_t>(PutInBuffer(p.RXBuffer, entry, 2));
        }
    } while (lsr & LSR_DR);

    // RXFlowing works as a latch: the stop signal goes out once on reaching HighWater, not for
    // every later byte, until ResumeFlow sets it again. Used counts bytes, two for each character.
    if (p.RXFlowControl != 0 && p.Protocol != PROTOCOL_NONE && p.RXFlowing == 1 &&
        p.RXBuffer != nullptr && p.RXBuffer->Used >= p.HighWater) {
        p.RXFlowing = 0;
        switch (p.Protocol) {
        case PROTOCOL_XONXOFF:
            // An idle transmitter raises no interrupt that would pick up FlowCharPending, so XOFF
            // is written directly and TXIdle cleared, since THR is now occupied. A busy one gets
            // the character through TransmitStep.
            if (p.TXIdle == 1) {
                p.TXIdle = 0;
                OutByte(b + kTHR, XOFF);
            } else {
                p.FlowCharPending = FLOW_XOFF;
            }
            break;
        case PROTOCOL_RTSCTS:
        case PROTOCOL_DTRDSR:
            OutByte(b + kMCR, static_cast<uint8_t>(InByte(b + kMCR) & ~MCR_FLOW));
            break;
        default: return Step::End;
        }
    }
    return Step::Next;
}

Step ModemStep(COMPORT& p) {
    uint16_t b = p.IOBase;
    switch (p.Protocol) {
    case PROTOCOL_NONE:
    // The value is not needed, but reading MSR is what clears the modem status interrupt.
    case PROTOCOL_XONXOFF: InByte(b + kMSR); return Step::Next;
    case PROTOCOL_RTSCTS:
    case PROTOCOL_DTRDSR: {
        if (InByte(b + kMSR) & PeerReadyLine(p.Protocol)) {
            p.TXEnabled = 1;
            if (p.TXIdle == 1) return Step::Transmit;
        } else {
            p.TXEnabled = 0;
        }
        return Step::Next;
    }
    default: return Step::End;
    }
}

// Serves one UART until its IIR reports nothing pending. A caller that has already read IIR
// passes the value (reading IIR consumes a transmitter-empty report, so it must not be lost);
// -1 reads it afresh.
void ServeUart(int port, int iir) {
    COMPORT& p = PortTable[port];
    for (;;) {
        int id = (iir >= 0 ? iir : InByte(p.IOBase + kIIR)) & IIR_ID_MASK;
        iir = -1;
        Step step;
        switch (id) {
        case IIR_RDI:
        case IIR_RLSI:
        case IIR_CTI: step = ReceiveStep(p); break;
        case IIR_THRI: step = Step::Transmit; break;
        case IIR_MSI: step = ModemStep(p); break;
        default: return;  // IIR_NO_INT: nothing pending; anything else ends the service too
        }
        if (step == Step::Transmit) step = TransmitStep(p);
        if (step == Step::End) return;
    }
}

// Both ports of a shared line, until the first of them has nothing pending.
void ServePair(int first, int second) {
    int iir = -1;
    for (;;) {
        ServeUart(first, iir);
        ServeUart(second, -1);
        iir = InByte(PortTable[first].IOBase + kIIR);
        if (iir & IIR_NO_INT) return;
    }
}

// A board names its ports by number; one outside the port table is not served, and the service
// of this interrupt ends there.
bool ServeBoardPort(long long port) {
    // The check is made on the wide type before narrowing: with FirstBoardPort 2, status value 1
    // is port 3 and is served, value 2 gives 4 and ends the service.
    if (port < 0 || port > 3) return false;
    ServicePort(static_cast<int>(port));
    return true;
}

// A type 2 board's second bank: its status register, from the first bank's, and its port numbers,
// from the first bank's.
constexpr uint16_t kSecondBankStatus = 0x40;
constexpr int kSecondBankPorts = 8;

// Interrupts go off first, so that the acknowledged line cannot interrupt again before the handler
// has returned. A line of the slave controller reaches the processor through the master, so both
// need the command.
void EndOfInterrupt(unsigned line) {
    DisableInterrupts();
    OutByte(pic::kMasterCommand, pic::OCW2_EOI);
    if (line > pic::kLastMasterIrq) OutByte(pic::kSlaveCommand, pic::OCW2_EOI);
}

// Interrupts are enabled during the service so that higher-priority lines are not held up; the
// controller holds back this line until EndOfInterrupt.
template <int Port>
void PortEntry() {
    EnableInterrupts();
    ServicePort(Port);
    EndOfInterrupt(PortIRQ[Port]);
}

// One acknowledgement on the first port's line is enough, because the pair entry is installed only
// while both ports share a line.
template <int First, int Second>
void PairEntry() {
    EnableInterrupts();
    ServePair(First, Second);
    EndOfInterrupt(PortIRQ[First]);
}

}  // namespace

void ServicePort(int port) {
    ServeUart(port, -1);
}

void ComIsr0() {
    PortEntry<0>();
}
void ComIsr1() {
    PortEntry<1>();
}
void ComIsr2() {
    PortEntry<2>();
}
void ComIsr3() {
    PortEntry<3>();
}
void ComIsrPair02() {
    PairEntry<0, 2>();
}
void ComIsrPair13() {
    PairEntry<1, 3>();
}

void BoardIsr0() {
    EnableInterrupts();
    for (;;) {
        uint8_t v = InByte(BoardStatusPort);
        if (v == NO_BOARD_PORT || !ServeBoardPort(static_cast<long long>(v) + FirstBoardPort))
            break;
    }
    EndOfInterrupt(BoardIRQ);
}

// Here the map already yields the driver's port number, so FirstBoardPort is not added as it is in
// BoardIsr0.
void BoardIsr1() {
    EnableInterrupts();
    for (;;) {
        uint8_t p = BoardPortMap[InByte(BoardStatusPort)];
        if (p == NO_BOARD_PORT || !ServeBoardPort(p)) break;
    }
    EndOfInterrupt(BoardIRQ);
}

// The first bank has priority: after each port served the loop starts again there, and the second
// bank is read only when the first names no port.
void BoardIsr2() {
    EnableInterrupts();
    for (;;) {
        uint8_t p = BoardPortMap[InByte(BoardStatusPort)];
        if (p != NO_BOARD_PORT) {
            if (!ServeBoardPort(p)) break;
            continue;
        }
        uint8_t q =
            BoardPortMap[InByte(static_cast<uint16_t>(BoardStatusPort + kSecondBankStatus))];
        if (q != NO_BOARD_PORT) {
            if (!ServeBoardPort(static_cast<long long>(q) + kSecondBankPorts)) break;
            continue;
        }
        // The first bank is read once more before leaving, to catch a port that asked for service
        // while the second bank was being looked at.
        if (BoardPortMap[InByte(BoardStatusPort)] == NO_BOARD_PORT) break;
    }
    EndOfInterrupt(BoardIRQ);
}

// ---------------------------------------------------------------------------------------------
// Interrupt-driven transfer

int AllocateCOMBuffers(int port, unsigned rxsize, unsigned txsize) {
    // Buffers that exist are kept at their old size, whatever sizes are passed now; CloseCom must
    // come first to change them.
    if (BuffersAllocated[port]) return 0;
    COMPORT& p = PortTable[port];
    // A queue counts its bytes in 16 bits.
    if (rxsize > 0xFFFF || txsize > 0xFFFF) return -1;
    p.RXBuffer = CreateBuffer(static_cast<uint16_t>(rxsize));
    p.TXBuffer = CreateBuffer(static_cast<uint16_t>(txsize));
    // Both queues or neither: if one cannot be created the other is released as well.
    if (p.RXBuffer == nullptr || p.TXBuffer == nullptr) {
        DestroyBuffer(&p.RXBuffer);
        DestroyBuffer(&p.TXBuffer);
        p.RXBuffer = nullptr;
        p.TXBuffer = nullptr;
        return -1;
    }
    BuffersAllocated[port] = 1;
    // For 1000 bytes the marks are 700 and 300. The product needs 32 bits: 65535 * 70 is 4587450.
    p.HighWater = static_cast<uint16_t>(static_cast<uint32_t>(rxsize) * 70 / 100);
    p.LowWater = static_cast<uint16_t>(static_cast<uint32_t>(rxsize) * 30 / 100);
    return 0;
}

int EnableCOMInterrupt(int port, unsigned size) {
    COMPORT& p = PortTable[port];
    if (!DriverInitialized || p.IOBase == 0) return -1;
    if (AllocateCOMBuffers(port, size, size) != 0) return -2;
    // Must precede SelectPortHandler, which picks the handler by this flag.
    p.IntEnabled = 1;
    if (port < FirstBoardPort) {
        int slot = RestoreSlot(port);
        // Saved once only. After the first hook the line holds the driver's own routine, and
        // saving that would lose the one to restore.
        if (!SavedVectorFilled[slot]) {
            SavedVector[slot] = GetIRQHandler(PortIRQ[port]);
            SavedVectorFilled[slot] = 1;
        }
        SelectPortHandler(port);
    } else {
        IsrRoutine entry = BoardType == 0   ? BoardIsr0
                           : BoardType == 1 ? BoardIsr1
                           : BoardType == 2 ? BoardIsr2
                                            : nullptr;
        if (entry != nullptr) SetIRQHandler(BoardIRQ, entry);
        EnableIRQ(BoardIRQ);
    }
    uint16_t b = p.IOBase;
    // These two reads discard stale error bits and a leftover byte before interrupts are turned
    // on.
    InByte(b + kLSR);
    InByte(b + kRBR);
    OutByte(b + kMCR, MCR_OPEN);
    p.TXIdle = 1;
    // Comes last: enabling the transmitter source with an empty THR can interrupt at once, so
    // buffers, handler and TXIdle must already be in place.
    OutByte(b + kIER, IER_ALL);
    return 0;
}

// A port alone on its line is passed as its own partner, which makes all three handler choices the
// same.
void SelectPortHandler(int port) {
    int partner = IRQPartner[port];
    if (PortIRQ[partner] == PortIRQ[port])
        ApplyPortHandler(port, partner, SavedVector[VectorSlot[port]], PortHandler[port],
                         PortHandler[partner], PortHandler[port + 4]);
    else
        ApplyPortHandler(port, port, SavedVector[port], PortHandler[port], PortHandler[port],
                         PortHandler[port]);
}

// With ports 0 and 2 on one line: both open gives ComIsrPair02, only port 2 open gives ComIsr2,
// neither gives back the saved routine and masks the line.
void ApplyPortHandler(int port, int partner, IsrRoutine saved, IsrRoutine own, IsrRoutine partners,
                      IsrRoutine pair) {
    bool mine = PortTable[port].IntEnabled != 0;
    bool theirs = PortTable[partner].IntEnabled != 0;
    IsrRoutine chosen = mine && theirs ? pair : mine ? own : theirs ? partners : saved;
    SetIRQHandler(PortIRQ[port], chosen);
    if (!mine && !theirs)
        DisableIRQ(PortIRQ[port]);
    else
        EnableIRQ(PortIRQ[port]);
}

void DisableCOMInterrupt(int port) {
    COMPORT& p = PortTable[port];
    if (p.IntEnabled == 0) return;
    OutByte(p.IOBase + kIER, 0x00);
    p.IntEnabled = 0;
    // A board port leaves the board's handler in place, as other ports may still use it; RTComExit
    // restores that vector.
    if (port < FirstBoardPort) SelectPortHandler(port);
}

namespace {

// IER with the transmitter-empty source off and on again: the UART reports an empty
// transmitter at once, and its service sends what is queued.
void RestartTransmitter(COMPORT& p) {
    OutByte(p.IOBase + kIER, IER_ALL_BUT_THRI);
    // Cleared before the second write, since the interrupt may come right there and set TXIdle
    // again; clearing it afterwards would wipe out that news.
    p.TXIdle = 0;
    OutByte(p.IOBase + kIER, IER_ALL);
}

}  // namespace

void ResumeFlow(int port) {
    COMPORT& p = PortTable[port];
    if (p.IntEnabled == 0 || p.RXFlowControl == 0) return;
    if (p.TXBuffer != nullptr && p.TXBuffer->Used > 0) RestartTransmitter(p);
    // Runs before ReadChar takes its entry, so with LowWater 300 the read that brings Used from
    // 302 to 300 does not release the peer; the next call does.
    if (p.RXFlowing == 1 || p.RXBuffer == nullptr || p.RXBuffer->Used > p.LowWater) return;
    p.RXFlowing = 1;
    switch (p.Protocol) {
    case PROTOCOL_XONXOFF:
        if (p.TXIdle == 1) {
            p.TXIdle = 0;
            OutByte(p.IOBase + kTHR, XON);
        } else {
            p.FlowCharPending = FLOW_XON;
        }
        break;
    case PROTOCOL_RTSCTS:
    case PROTOCOL_DTRDSR:
        OutByte(p.IOBase + kMCR, static_cast<uint8_t>(InByte(p.IOBase + kMCR) | MCR_FLOW));
        break;
    default: break;
    }
}

int ReadChar(int port, int* character) {
    ResumeFlow(port);
    unsigned char entry[2];
    if (GetOfBuffer(PortTable[port].RXBuffer, entry, 2) < 2) return -1;
    // An entry with errors returns its status and leaves *character untouched, so its data byte is
    // dropped. Framing gives 2048, overflow alone -32768; neither can be mistaken for the -1 of an
    // empty queue.
    if (entry[1] != 0) return static_cast<int16_t>(entry[1] << 8);  // the error word, signed
    *character = entry[0];
    return 0;
}

int WriteChar(int port, int character) {
    COMPORT& p = PortTable[port];
    if (p.TXBuffer == nullptr) return -1;  // not in interrupt-driven operation
    unsigned char c = static_cast<unsigned char>(character);
    int stored = PutInBuffer(p.TXBuffer, &c, 1);
    // While the peer has stopped the port, the byte just stays queued. The restart does not depend
    // on the store, so a full queue with an idle transmitter also gets moving.
    if (p.TXIdle == 1 && p.TXEnabled == 1) RestartTransmitter(p);
    return stored == 1 ? 0 : -1;
}

unsigned SpaceUsedInRXBuffer(int port) {
    const RINGBUF* rx = PortTable[port].RXBuffer;
    return rx != nullptr ? rx->Used : 0;
}

void CloseCom(int port) {
    COMPORT& p = PortTable[port];
    if (p.IOBase == 0 || p.Initialized == 0) return;
    // Interrupts go off before the buffers are destroyed, because the handler works on them.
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
    for (int port = 0; port < 4; ++port) CloseCom(port);
    // Restored after the ports are closed, when their UARTs no longer raise interrupts for the
    // board's handler.
    if (BoardDescribed) SetIRQHandler(BoardIRQ, BoardOldVector);
}
