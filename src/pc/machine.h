// Internals of the emulated serial hardware, shared by its parts: the UARTs (uart.cpp), the
// interrupt controllers and vectors (pic.cpp), the host lines behind the UARTs (line.cpp) and the
// I/O space and firmware table (hw.cpp). Everything here runs on the program's one thread.
// The kinds of host line behind the machine's lines are in line_backend.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/hw.h"
#include "pc/hw_testing.h"
#include "pc/line_backend.h"
#include "pc/uart_regs.h"

namespace pc::detail {

constexpr int kComs = 4;
// The device of the host's own port n + 1: what COM n + 1 is bound to until told otherwise.
#if defined(_WIN32)
constexpr const char* kComDevicePaths[kComs] = {"\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM3",
                                                "\\\\.\\COM4"};
#else
constexpr const char* kComDevicePaths[kComs] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                "/dev/ttyS3"};
#endif
constexpr uint16_t kComBase[kComs] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kComIrq[kComs] = {4, 3, 4, 3};  // the wiring of the standard adapters

struct Uart {
    UartModel model = UartModel::U16550A;
    uint8_t ier = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0, scr = 0, fcr = 0;
    // Receive FIFO (the 16450's holding register is the same store with room for one).
    static constexpr int kDepth = 16;
    RxEntry fifo[kDepth + kDepth];  // room beyond the depth only while a mode change drains
    int count = 0;
    uint8_t lastData = 0;
    uint8_t lsrLatch = 0;         // error bits of the character last read from RBR
    bool readSinceLsr = false;    // RBR was read after the last LSR read
    bool timeoutPending = false;  // character time-out indication
    bool threPending = false;     // transmitter-empty interrupt
    bool thrHeld = false;         // the host has not yet taken earlier output: THR stays full
    uint8_t msrStatus = 0, msrDelta = 0;
};

// A COM number's host line: what it is bound to, its backend while open, and what the machine
// keeps for it whatever its kind.
struct Line {
    Line() = default;
    constexpr Line(const char* path) : bound(true), binding{path} {}  // NOLINT: a table of devices

    bool bound = false;
    Binding binding;
    const LineKind* kind = nullptr;        // opens the line in place of the table's kinds
    std::unique_ptr<LineBackend> backend;  // null while closed
    std::string openError;
    bool hungUp = false;
    int hangUpError = 0;     // the system's reason for the hang-up, 0 for an orderly end or none
    uint32_t lastHeard = 0;  // os::TickCount() of the last byte from the device (or of opening)
    RxQueue backlog;         // taken from the device, not yet in the receive FIFO
    std::vector<uint8_t> txPending;
    bool formatApplied = false;
    uint16_t appliedDivisor = 0;
    uint8_t appliedLcr = 0;
    bool breakOn = false;
    int appliedModem = -1;  // DTR and RTS as last set on the device
};

extern Uart g_uart[kComs];
extern Line g_line[kComs];

// UART registers (reg 0..7 from the base).
uint8_t UartRead(int com, int reg);
void UartWrite(int com, int reg, uint8_t value);
bool UartHasRoom(const Uart& u);
void UartPush(Uart& u, const RxEntry& e);
void UartReset(Uart& u);  // power-on state, keeping the model
void UartSetModemStatus(Uart& u, uint8_t status);
void UartTakeInDone(Uart& u, bool moreArriving);
void UartTransmitterFreed(Uart& u);

// Host lines.
bool LineOpen(int com);                    // opens the bound device if needed; true when open
void LineTransmit(int com, uint8_t byte);  // a byte written to THR
void LineRefill(int com);                  // moves waiting input into the FIFO while it has room
void LineApplyFormat(int com);             // divisor and LCR to the device
void LineApplyModem(int com);              // MCR's DTR and RTS to the device
void LinePurge(int com, bool receive, bool transmit);  // FCR's FIFO resets: the device's queues too
void LineResetAll();
// Binds com (1..4) to a line that kind opens, whatever the kinds of the table would make of the
// binding: how a test puts a line of its own behind a UART.
void BindComKind(int com, const std::string& description, const LineKind& kind);

// Interrupt controllers, vectors, the interrupt flag.
void UpdateInterruptLines();  // UART outputs (gated by OUT2) to the 8259 inputs
void DeliverInterrupts();     // the pending line of highest priority, if deliverable
uint8_t PicRead(uint16_t address);
void PicWrite(uint16_t address, uint8_t value);
void PicReset();
void AfterHardwareOperation();  // update the lines and deliver

// The firmware table entry of com (0..3) goes back to what the binding gives.
void TableEntryUnset(int com);

// Asked after every hardware operation, hence here and inline.

inline bool LineIsOpen(int com) {
    return g_line[com].backend != nullptr;
}

inline bool UartFifoMode(const Uart& u) {
    return u.model == UartModel::U16550A && (u.fcr & uart::FCR_ENABLE);
}

inline int UartTrigger(const Uart& u) {
    return uart::kTriggerLevels[u.fcr >> uart::FCR_TRIGGER_SHIFT];
}

// The error bits that an LSR read would show now. After an RBR read they belong to the character
// just read, so that reading RBR then LSR gives the status of that character; otherwise to the
// character waiting at the head of the FIFO, so that LSR read before RBR announces it.
inline uint8_t UartLsrErrors(const Uart& u) {
    if (u.readSinceLsr) return u.lsrLatch;
    if (u.count > 0 && !u.fifo[0].shown) return u.fifo[0].errors;
    return 0;
}

// IIR low nibble, without side effects.
inline uint8_t UartInterruptId(const Uart& u) {
    using namespace uart;
    if ((u.ier & IER_RLSI) && UartLsrErrors(u) != 0) return IIR_RLSI;
    if ((u.ier & IER_RDI) && u.count > 0) {
        if (!UartFifoMode(u) || u.count >= UartTrigger(u)) return IIR_RDI;
        if (u.timeoutPending) return IIR_CTI;
    }
    if ((u.ier & IER_THRI) && u.threPending) return IIR_THRI;
    if ((u.ier & IER_MSI) && (u.msrDelta & MSR_ANY_DELTA)) return IIR_MSI;
    return IIR_NO_INT;
}

}  // namespace pc::detail
