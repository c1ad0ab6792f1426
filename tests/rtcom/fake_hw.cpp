/*
 * These functions replace port I/O, the interrupt flag, the vector table and the BIOS port table
 * with one in-memory state object, so the driver runs as ordinary code on the test's thread. A
 * read takes a scripted value first, then an interrupt controller mask, then a UART register, and
 * 0xFF if none of them answers. Test helpers such as Receive and ShiftOut only change the chip;
 * the driver notices once Raise calls the routine on the vector. Accesses are recorded after they
 * have taken effect, so the trace keeps their exact order.
 */
#include "fake_hw.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "util/os.h"

namespace fake {
namespace {

Hw* state = new Hw;  // never destroyed: the driver's exit hook may still run after the tests
// Countdown to the failing nothrow allocation; zero means disarmed.
int failAt = 0;
int oldIsrCalls = 0;

// The tests run in priority order, so only the highest pending source shows; 0x01 means nothing is
// pending. With IER 0x0F, a waiting byte with error bits and the FIFO on, a 16550A gives 0x06 |
// 0xC0 = 0xC6.
uint8_t IirOf(Uart& u, bool consume) {
    uint8_t id = 0x01;
    bool error = !u.rx.empty() && u.rx.front().second != 0;
    if ((u.ier & 0x04) && (error || u.errLatch))
        id = 0x06;
    else if ((u.ier & 0x01) && !u.rx.empty())
        id = 0x04;
    else if ((u.ier & 0x02) && u.threPending)
        id = 0x02;
    else if ((u.ier & 0x08) && u.msrChanged)
        id = 0x00;
    if (consume && id == 0x02) u.threPending = false;  // reading IIR answers the THR-empty report
    return static_cast<uint8_t>(id | ((u.fcr & 0x01) ? u.fifoBits : 0) | u.fixedBits);
}

uint8_t UartRead(Uart& u, int reg) {
    // Bit 7 of LCR turns registers 0 and 1 into the divisor latch, so a read of register 0 then
    // takes no received byte.
    bool dlab = u.lcr & 0x80;
    switch (reg) {
    case 0:
        if (dlab) return u.dll;
        if (!u.rx.empty()) {
            u.lastRx = u.rx.front().first;
            // The error bits move to the latch as their byte is taken, and stay there until
            // register 5 is read.
            u.errLatch |= u.rx.front().second;
            u.rx.pop_front();
        }
        return u.lastRx;
    case 1: return dlab ? u.dlm : u.ier;
    case 2: return IirOf(u, true);
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: {
        uint8_t v = static_cast<uint8_t>((u.rx.empty() ? 0 : 0x01) | u.errLatch |
                                         (u.txFifo.empty() ? 0x60 : 0));
        u.errLatch = 0;
        return v;
    }
    // Reading MSR ends the modem status report; the line levels themselves stay.
    case 6: u.msrChanged = false; return u.msr;
    default: return 0xFF;
    }
}

void UartWrite(Uart& u, int reg, uint8_t v) {
    bool dlab = u.lcr & 0x80;
    switch (reg) {
    case 0:
        if (dlab) {
            u.dll = v;
            break;
        }
        u.txFifo.push_back(v);
        u.threPending = false;
        break;
    case 1:
        if (dlab) {
            u.dlm = v;
            break;
        }
        // Turning the THR-empty source on while the transmitter is empty reports it at once.
        if ((v & 0x02) && !(u.ier & 0x02) && u.txFifo.empty()) u.threPending = true;
        // Dropping the source also drops its report, so writing IER without bit 1 and then with it
        // raises a fresh one if the transmitter is empty.
        if (!(v & 0x02)) u.threPending = false;
        u.ier = v;
        break;
    case 2: u.fcr = v; break;
    case 3: u.lcr = v; break;
    case 4: u.mcr = v; break;
    default: break;
    }
}

// A UART covers eight addresses: 0x3FD falls to base 0x3F8 as register 5. Without a match, reg is
// left unchanged.
Uart* Find(uint16_t address, int* reg) {
    for (auto& [base, u] : state->uarts)
        if (address >= base && address < base + 8) {
            *reg = address - base;
            return &u;
        }
    return nullptr;
}

void Record(const Op& op) {
    // A driver loop that never ends would otherwise fill the memory before anyone notices.
    if (state->trace.size() > 1000000) {
        std::fprintf(stderr, "fake hardware: more than a million I/O accesses, the driver loops\n");
        std::abort();
    }
    state->trace.push_back(op);
    // The hook runs after the access has happened, so it can change what the next access sees but
    // not the value of this one.
    if (state->onIo) state->onIo(op);
}

}  // namespace

Hw& hw() {
    return *state;
}

// The object is assigned over, not replaced, so a reference from hw() stays valid while references
// to its UARTs do not.
void Reset() {
    *state = Hw{};
    failAt = 0;
    oldIsrCalls = 0;
}

Uart& AddUart(uint16_t base, uint8_t fifoBits) {
    Uart& u = state->uarts[base];
    u = Uart{};
    u.fifoBits = fifoBits;
    return u;
}

// Throws std::out_of_range if no UART was added at this base.
Uart& UartAt(uint16_t base) {
    return state->uarts.at(base);
}

// IRQ 4 goes through vector 0x0C and IRQ 11 through 0x73. The result tells whether a routine ran,
// not whether a UART had anything to report.
bool Raise(unsigned irq) {
    if (!state->interruptsEnabled || Masked(irq)) return false;
    IsrRoutine routine = state->vectors[irq <= 7 ? 0x08 + irq : 0x70 + irq - 8];
    if (routine == nullptr) return false;
    state->interruptsEnabled = false;
    routine();
    state->interruptsEnabled = true;
    return true;
}

void ShiftOut(uint16_t base) {
    Uart& u = UartAt(base);
    // An empty transmitter has nothing to finish, so a second call raises no second report.
    if (u.txFifo.empty()) return;
    u.sent.insert(u.sent.end(), u.txFifo.begin(), u.txFifo.end());
    u.txFifo.clear();
    if (u.ier & 0x02) u.threPending = true;
}

void Receive(uint16_t base, uint8_t byte, uint8_t errorBits) {
    UartAt(base).rx.emplace_back(byte, errorBits);
}

std::vector<Op> IoOnly() {
    std::vector<Op> out;
    for (const Op& op : state->trace)
        if (op.kind == 'r' || op.kind == 'w') out.push_back(op);
    return out;
}

std::vector<uint8_t> WritesTo(uint16_t address) {
    std::vector<uint8_t> out;
    for (const Op& op : state->trace)
        if (op.kind == 'w' && op.address == address) out.push_back(op.value);
    return out;
}

int CountWrites(uint16_t address, uint8_t value) {
    int n = 0;
    for (uint8_t v : WritesTo(address)) n += v == value;
    return n;
}

void ClearTrace() {
    state->trace.clear();
}

bool Masked(unsigned irq) {
    if (irq <= 7) return state->masterMask & (1u << irq);
    // A slave line also needs the cascade, bit 2 of the master mask, to be open. IRQ 11 is bit 3
    // of the slave mask.
    return (state->masterMask & 0x04) || (state->slaveMask & (1u << (irq & 7)));
}

void FailNothrowAllocation(int nth) {
    failAt = nth;
}

void OldIsr() {
    ++oldIsrCalls;
}
int OldIsrCalls() {
    return oldIsrCalls;
}

bool ShouldFailAllocation() {
    if (failAt <= 0) return false;
    // Armed with 3, the counter goes 3, 2, 1, 0 and the third call fails; it is then disarmed by
    // itself.
    return --failAt == 0;
}

}  // namespace fake

// ---- the hardware operations -------------------------------------------------------------

uint8_t InByte(uint16_t address) {
    fake::Hw& h = fake::hw();
    uint8_t v;
    int reg = 0;
    auto s = h.script.find(address);
    // A scripted value bypasses the UART, so the read has no side effect there. Once the queue is
    // empty, reads go to the normal source again.
    if (s != h.script.end() && !s->second.empty()) {
        v = s->second.front();
        s->second.pop_front();
    } else if (address == 0x21) {
        v = h.masterMask;
    } else if (address == 0xA1) {
        v = h.slaveMask;
    } else if (fake::Uart* u = fake::Find(address, &reg)) {
        v = fake::UartRead(*u, reg);
    } else {
        v = 0xFF;  // nothing answers there
    }
    fake::Record(fake::R(address, v));
    return v;
}

void OutByte(uint16_t address, uint8_t value) {
    fake::Hw& h = fake::hw();
    int reg = 0;
    if (address == 0x21)
        h.masterMask = value;
    else if (address == 0xA1)
        h.slaveMask = value;
    else if (fake::Uart* u = fake::Find(address, &reg))
        fake::UartWrite(*u, reg, value);
    fake::Record(fake::W(address, value));
}

void DisableInterrupts() {
    fake::hw().interruptsEnabled = false;
    // Flag changes enter the trace directly and do not call onIo.
    fake::hw().trace.push_back({'c', 0, 0});
}

void EnableInterrupts() {
    fake::hw().interruptsEnabled = true;
    fake::hw().trace.push_back({'s', 0, 0});
}

IsrRoutine GetVector(int number) {
    return fake::hw().vectors[number & 0xFF];
}
void SetVector(int number, IsrRoutine routine) {
    fake::hw().vectors[number & 0xFF] = routine;
}
uint16_t ReadBiosComBase(int i) {
    return fake::hw().bios[i & 3];
}
void WriteBiosComBase(int i, uint16_t base) {
    fake::hw().bios[i & 3] = base;
}

void os::InstallExitSignals() {
    ++fake::hw().exitSignalsInstalled;
}

// Allocation failures on demand for the ring buffers, which take their blocks with nothrow new.
// The block itself comes from the ordinary operator new, so the ordinary delete matches it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (fake::ShouldFailAllocation()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (fake::ShouldFailAllocation()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
