// The cascaded 8259 pair, the vector table and the processor's interrupt flag. Interrupts are
// delivered on the program's own thread whenever it performs a hardware operation with
// interrupts enabled: the routine on the line's vector is called with interrupts disabled and
// the flag is restored when it returns.
#include <array>
#include <utility>

#include "pc/machine.h"
#include "pc/pic_regs.h"

namespace pc::detail {
namespace {

struct Pic {
    uint8_t imr = 0xFF;
    uint8_t irr = 0;     // requests latched on a rising edge of the input
    uint8_t isr = 0;     // in service
    uint8_t inputs = 0;  // input levels
    uint8_t base = pic::kMasterVectorBase;
    bool readIsr = false;  // OCW3 register select
    int icwStep = 0;       // initialisation words still expected on the data port (2, 3, 4)
    bool single = false, needIcw4 = false;
};

Pic g_master, g_slave;
bool g_if = true;
int g_depth = 0;
constexpr int kMaxDepth = 16;  // more nesting than the 8259's priorities allow is refused

void InitialState() {
    g_master = Pic{};
    g_master.imr =
        static_cast<uint8_t>(~(1u << pic::kCascadeIrq));  // the serial lines start masked
    g_master.base = pic::kMasterVectorBase;
    g_slave = Pic{};
    g_slave.imr = 0xFF;
    g_slave.base = pic::kSlaveVectorBase;
    g_if = true;
}

void SetInput(Pic& pic, int bit, bool level) {
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    bool was = pic.inputs & mask;
    if (level && !was) pic.irr |= mask;                  // edge-triggered, as on the AT
    if (!level) pic.irr &= static_cast<uint8_t>(~mask);  // a request withdrawn before it was taken
    pic.inputs = level ? (pic.inputs | mask) : (pic.inputs & static_cast<uint8_t>(~mask));
}

int LowestBit(uint8_t v) {
    return v == 0 ? 8 : __builtin_ctz(v);
}

// The request the controller would pass on: unmasked, and above everything in service.
int Candidate(const Pic& pic, uint8_t requests) {
    int request = LowestBit(static_cast<uint8_t>(requests & ~pic.imr));
    return request < LowestBit(pic.isr) ? request : -1;
}

int SlaveCandidate() {
    return Candidate(g_slave, g_slave.irr);
}

int NextInterrupt() {
    int slave = SlaveCandidate();
    constexpr uint8_t kCascade = 1u << pic::kCascadeIrq;
    uint8_t requests =
        static_cast<uint8_t>((g_master.irr & ~kCascade) | (slave >= 0 ? kCascade : 0));
    int master = Candidate(g_master, requests);
    if (master < 0) return -1;
    return master == static_cast<int>(pic::kCascadeIrq) ? 8 + slave : master;
}

void EndOfInterrupt(Pic& pic) {
    int bit = LowestBit(pic.isr);
    if (bit < 8) pic.isr &= static_cast<uint8_t>(~(1u << bit));
}

// Unused vectors hold a routine that only acknowledges a hardware line, so that an unexpected
// interrupt leaves the controllers as it found them.
template <int Vector>
void DefaultRoutine() {
    if (Vector >= g_slave.base && Vector < g_slave.base + 8) {
        EndOfInterrupt(g_slave);
        EndOfInterrupt(g_master);
    } else if (Vector >= g_master.base && Vector < g_master.base + 8) {
        EndOfInterrupt(g_master);
    }
}

template <std::size_t... I>
constexpr std::array<IsrRoutine, 256> MakeDefaults(std::index_sequence<I...>) {
    return {&DefaultRoutine<static_cast<int>(I)>...};
}
constexpr std::array<IsrRoutine, 256> kDefaults = MakeDefaults(std::make_index_sequence<256>{});

std::array<IsrRoutine, 256> g_vectors = kDefaults;

uint8_t ReadPic(Pic& pic, bool data) {
    if (data) return pic.imr;
    return pic.readIsr ? pic.isr : pic.irr;
}

void WritePic(Pic& pic, bool data, uint8_t value) {
    if (data) {
        switch (pic.icwStep) {
        case 2:
            pic.base = value & pic::ICW2_VECTOR_MASK;
            pic.icwStep = pic.single ? (pic.needIcw4 ? 4 : 0) : 3;
            return;
        case 3: pic.icwStep = pic.needIcw4 ? 4 : 0; return;
        case 4: pic.icwStep = 0; return;
        default: pic.imr = value; return;
        }
    }
    if (value & pic::ICW1) {
        pic.icwStep = 2;
        pic.single = value & pic::ICW1_SINGLE;
        pic.needIcw4 = value & pic::ICW1_ICW4;
        pic.imr = 0;
        pic.isr = 0;
        pic.irr = 0;
        pic.readIsr = false;
        return;
    }
    if ((value & pic::OCW3_TAG_MASK) == pic::OCW3_TAG) {
        if (value & pic::OCW3_READ_REGISTER) pic.readIsr = value & pic::OCW3_READ_ISR;
        return;
    }
    switch (value >> pic::OCW2_COMMAND_SHIFT) {  // OCW2
    case pic::OCW2_EOI >> pic::OCW2_COMMAND_SHIFT: EndOfInterrupt(pic); break;
    case pic::OCW2_SPECIFIC_EOI >> pic::OCW2_COMMAND_SHIFT:
        pic.isr &= static_cast<uint8_t>(~(1u << (value & pic::OCW2_LEVEL_MASK)));
        break;
    default: break;  // rotation commands are not used on the PC
    }
}

}  // namespace

void PicReset() {
    InitialState();
    g_vectors = kDefaults;
    g_depth = 0;
}

uint8_t PicRead(uint16_t address) {
    Pic& pic = (address & pic::kSlaveSelect) ? g_slave : g_master;
    return ReadPic(pic, address & pic::kDataSelect);
}

void PicWrite(uint16_t address, uint8_t value) {
    Pic& pic = (address & pic::kSlaveSelect) ? g_slave : g_master;
    WritePic(pic, address & pic::kDataSelect, value);
}

void UpdateInterruptLines() {
    // Only the serial adapters drive lines (IRQ 3 and 4); the others stay low.
    uint8_t levels = 0;
    for (int com = 0; com < kComs; ++com) {
        const Uart& u = g_uart[com];
        // The adapter drives its line only while OUT2 is set.
        if (!(u.mcr & uart::MCR_OUT2) || u.ier == 0 || !LineIsOpen(com) ||
            UartInterruptId(u) == uart::IIR_NO_INT)
            continue;
        levels |= static_cast<uint8_t>(1u << kComIrq[com]);
    }
    // Unchanged levels change nothing: a request is latched only on a rising edge, and a low
    // input has no request latched.
    constexpr uint8_t kSerialLines = static_cast<uint8_t>((1u << kComIrq[0]) | (1u << kComIrq[1]));
    if (((g_master.inputs ^ levels) & kSerialLines) == 0) return;
    for (int irq : {kComIrq[0], kComIrq[1]}) SetInput(g_master, irq, levels & (1u << irq));
}

void DeliverInterrupts() {
    // Nothing requested and unmasked: the common case after a hardware operation.
    if (!(g_master.irr & ~g_master.imr) && !(g_slave.irr & ~g_slave.imr)) return;
    if (g_depth >= kMaxDepth) return;
    // Each round delivers one line; a routine that keeps raising new requests cannot hold the
    // program here for ever.
    for (int round = 0; round < 4096 && g_if; ++round) {
        int irq = NextInterrupt();
        if (irq < 0) return;
        int vector;
        if (irq < 8) {
            g_master.irr &= static_cast<uint8_t>(~(1u << irq));
            g_master.isr |= static_cast<uint8_t>(1u << irq);
            vector = g_master.base + irq;
        } else {
            g_slave.irr &= static_cast<uint8_t>(~(1u << (irq - 8)));
            g_slave.isr |= static_cast<uint8_t>(1u << (irq - 8));
            g_master.isr |= static_cast<uint8_t>(1u << pic::kCascadeIrq);
            vector = g_slave.base + (irq - 8);
        }
        IsrRoutine routine = g_vectors[static_cast<std::size_t>(vector & 0xFF)];
        g_if = false;
        ++g_depth;
        routine();
        --g_depth;
        g_if = true;
        UpdateInterruptLines();
    }
}

void AfterHardwareOperation() {
    UpdateInterruptLines();
    if (g_if) DeliverInterrupts();
}

}  // namespace pc::detail

using namespace pc::detail;

void DisableInterrupts() {
    pc::detail::g_if = false;
}

void EnableInterrupts() {
    pc::detail::g_if = true;
    // The interrupt lines are brought up to date whenever a UART or a line changes, so setting
    // the flag has only to deliver what is pending.
    DeliverInterrupts();
}

IsrRoutine GetVector(int number) {
    IsrRoutine routine = pc::detail::g_vectors[static_cast<std::size_t>(number & 0xFF)];
    AfterHardwareOperation();
    return routine;
}

void SetVector(int number, IsrRoutine routine) {
    std::size_t index = static_cast<std::size_t>(number & 0xFF);
    pc::detail::g_vectors[index] = routine != nullptr ? routine : pc::detail::kDefaults[index];
    AfterHardwareOperation();
}
