// The I/O port space of the emulated PC, the firmware's table of serial port addresses, and the
// hooks that tests use.
#include "pc/hw.h"

#include "pc/hw_testing.h"
#include "pc/machine.h"
#include "pc/pic_regs.h"

namespace pc::detail {
namespace {

int32_t g_table[kComs] = {-1, -1, -1, -1};  // -1: not written by the program, the binding decides

int UartAt(uint16_t address, int* reg) {
    int com;
    switch (address & ~7u) {  // the bases are 8-aligned
    case kComBase[0]: com = 0; break;
    case kComBase[1]: com = 1; break;
    case kComBase[2]: com = 2; break;
    case kComBase[3]: com = 3; break;
    default: return -1;
    }
    if (!LineIsOpen(com)) return -1;
    *reg = address & 7;
    return com;
}

bool IsPic(uint16_t address) {
    return address == pic::kMasterCommand || address == pic::kMasterData ||
           address == pic::kSlaveCommand || address == pic::kSlaveData;
}

}  // namespace

void TableEntryUnset(int com) {
    g_table[com] = -1;
}

}  // namespace pc::detail

using namespace pc::detail;

uint8_t InByte(uint16_t address) {
    uint8_t value = 0xFF;  // nothing answers at this address
    int reg = 0;
    int com = UartAt(address, &reg);
    if (com >= 0)
        value = UartRead(com, reg);
    else if (IsPic(address))
        value = PicRead(address);
    AfterHardwareOperation();
    return value;
}

void OutByte(uint16_t address, uint8_t value) {
    int reg = 0;
    int com = UartAt(address, &reg);
    if (com >= 0)
        UartWrite(com, reg, value);
    else if (IsPic(address))
        PicWrite(address, value);
    AfterHardwareOperation();
}

uint16_t ReadBiosComBase(int i) {
    uint16_t base = 0;
    if (i >= 0 && i < kComs) {
        bool open = LineOpen(i);  // a device that cannot be opened reads 0
        if (g_table[i] >= 0)
            base = static_cast<uint16_t>(g_table[i]);  // what the program wrote
        else if (open)
            base = kComBase[i];
    }
    AfterHardwareOperation();
    return base;
}

void WriteBiosComBase(int i, uint16_t base) {
    if (i >= 0 && i < kComs) g_table[i] = base;
    AfterHardwareOperation();
}

namespace pc {

void SetUartModel(int com, UartModel model) {
    if (com < 1 || com > kComs) return;
    Uart& u = g_uart[com - 1];
    u.model = model;
    if (model == UartModel::U16450) u.fcr = 0;
    AfterHardwareOperation();
}

void ResetForTests() {
    LineResetAll();
    for (int com = 0; com < kComs; ++com) {
        g_uart[com] = Uart{};
        g_table[com] = -1;
    }
    PicReset();
    UpdateInterruptLines();
}

}  // namespace pc
