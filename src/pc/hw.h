// The PC's serial hardware as the driver sees it: I/O ports, the processor's interrupt flag,
// the interrupt vectors and the firmware's table of serial port addresses. On Linux these are
// served by an emulation (16550A/16450 UARTs, the 8259 pair) whose serial lines are host lines
// (pc/lines.h).
#pragma once
#include <cstdint>

using IsrRoutine = void (*)();

uint8_t InByte(uint16_t address);
void OutByte(uint16_t address, uint8_t value);
void DisableInterrupts();
void EnableInterrupts();
IsrRoutine GetVector(int number);
void SetVector(int number, IsrRoutine routine);
uint16_t ReadBiosComBase(int i);  // i 0..3
void WriteBiosComBase(int i, uint16_t base);
