// A recording stand-in for the PC hardware operations: every I/O access and every change of the
// interrupt flag goes into a trace, and UARTs at chosen bases behave like a 16550A or a 16450
// closely enough for the driver: IIR priorities, LSR, received bytes with error bits, a
// transmitter that empties only when the test says so.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pc/hw.h"
#include "rtcom/rtcom_private.h"

namespace fake {

// 'r' read, 'w' write, 'c' interrupts disabled, 's' interrupts enabled.
struct Op {
    char kind;
    uint16_t address;
    uint8_t value;
    bool operator==(const Op&) const = default;
};
inline Op R(uint16_t a, uint8_t v) {
    return {'r', a, v};
}
inline Op W(uint16_t a, uint8_t v) {
    return {'w', a, v};
}

struct Uart {
    uint8_t fifoBits = 0xC0;  // IIR bits shown while the FIFO is on: 0xC0 16550A, 0 16450
    uint8_t fixedBits = 0;    // IIR bits shown always
    uint8_t ier = 0, lcr = 0, mcr = 0, fcr = 0, dll = 0, dlm = 0, msr = 0;
    bool msrChanged = false;
    std::deque<std::pair<uint8_t, uint8_t>> rx;  // byte, LSR error bits
    uint8_t errLatch = 0;  // error bits of the byte last taken from RBR, until LSR is read
    uint8_t lastRx = 0;
    bool threPending = false;
    std::vector<uint8_t> txFifo;  // written to THR, not yet shifted out
    std::vector<uint8_t> sent;    // shifted out onto the line
};

struct Hw {
    std::vector<Op> trace;
    bool interruptsEnabled = true;
    IsrRoutine vectors[256] = {};
    uint16_t bios[4] = {};
    uint8_t masterMask = 0xFB, slaveMask = 0xFF;
    std::map<uint16_t, Uart> uarts;                  // by I/O base
    std::map<uint16_t, std::deque<uint8_t>> script;  // read values that take precedence
    std::function<void(const Op&)> onIo;             // called after each I/O access
    int exitSignalsInstalled = 0;
};

Hw& hw();
void Reset();
Uart& AddUart(uint16_t base, uint8_t fifoBits = 0xC0);
Uart& UartAt(uint16_t base);
// Delivers IRQ line irq like the processor: only with interrupts enabled and the line unmasked;
// the routine runs with interrupts disabled and the flag is restored afterwards.
bool Raise(unsigned irq);
// The transmitter has sent what it held: THR empty, reported when that source is enabled.
void ShiftOut(uint16_t base);
void Receive(uint16_t base, uint8_t byte, uint8_t errorBits = 0);
std::vector<Op> IoOnly();  // the trace without interrupt-flag changes
std::vector<uint8_t> WritesTo(uint16_t address);
int CountWrites(uint16_t address, uint8_t value);
void ClearTrace();
bool Masked(unsigned irq);
// The nth following nothrow allocation (1 = the next) fails; 0 disarms.
void FailNothrowAllocation(int nth);

void OldIsr();  // a routine standing for what was on a vector before the driver
int OldIsrCalls();

}  // namespace fake
