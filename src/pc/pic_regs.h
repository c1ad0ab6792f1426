// The PC/AT pair of 8259 interrupt controllers: their I/O ports, the command bytes the driver
// writes and the emulation decodes, and where the lines' vectors sit.
#pragma once
#include <cstdint>

namespace pic {

// I/O ports: command (ICW1, OCW2, OCW3; reads IRR or ISR) and data (the other ICWs; the mask, OCW1).
inline constexpr uint16_t kMasterCommand = 0x20;
inline constexpr uint16_t kMasterData = 0x21;
inline constexpr uint16_t kSlaveCommand = 0xA0;
inline constexpr uint16_t kSlaveData = 0xA1;
inline constexpr uint16_t kSlaveSelect = 0x80;  // address bit that tells the slave from the master
inline constexpr uint16_t kDataSelect = 0x01;   // address bit that tells data from command

// ICW1, told from the OCWs by bit 4.
inline constexpr uint8_t ICW1 = 0x10;
inline constexpr uint8_t ICW1_SINGLE = 0x02;  // no cascade: no ICW3
inline constexpr uint8_t ICW1_ICW4 = 0x01;    // an ICW4 follows
inline constexpr uint8_t ICW2_VECTOR_MASK = 0xF8;

// OCW2: the command in bits 5 to 7, the level for the specific forms in bits 0 to 2.
inline constexpr int OCW2_COMMAND_SHIFT = 5;
inline constexpr uint8_t OCW2_LEVEL_MASK = 0x07;
inline constexpr uint8_t OCW2_EOI = 0x20;           // non-specific end of interrupt
inline constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;  // end of interrupt of the level given

// OCW3, told from OCW2 by bits 3 and 4 being 01.
inline constexpr uint8_t OCW3_TAG_MASK = 0x18;
inline constexpr uint8_t OCW3_TAG = 0x08;
inline constexpr uint8_t OCW3_READ_REGISTER = 0x02;  // the next bit chooses the register read
inline constexpr uint8_t OCW3_READ_ISR = 0x01;       // ISR; else IRR

// The lines.
inline constexpr unsigned kCascadeIrq = 2;  // the master's input from the slave
inline constexpr unsigned kLastMasterIrq = 7;
inline constexpr int kMasterVectorBase = 0x08;  // the PC/AT assignment: IRQ 0..7
inline constexpr int kSlaveVectorBase = 0x70;   // IRQ 8..15

// The vector of an IRQ line 0..15.
constexpr int VectorOfIrq(unsigned irq) {
    return irq <= kLastMasterIrq ? kMasterVectorBase + static_cast<int>(irq)
                                 : kSlaveVectorBase + static_cast<int>(irq - 8);
}

}  // namespace pic
