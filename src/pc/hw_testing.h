// What tests may do to the emulated machine beyond what a program does: choose the UART model,
// play a character with line errors, and start again from power-on.
#pragma once
#include <cstdint>

#include "pc/hw.h"
#include "pc/lines.h"

namespace pc {

enum class UartModel { U16550A, U16450 };

void SetUartModel(int com, UartModel model);  // COM 1..4; 16550A unless told otherwise
// A received character on COM com, with LSR error bits (uart::LSR_INT_ANY), as if its line
// had delivered it.
void InjectRx(int com, uint8_t byte, uint8_t lsrErrorBits);
void ResetForTests();  // unbinds and closes everything, clears all state
// How long connecting to a device server and its negotiation may take (5000 ms unless changed;
// ResetForTests restores it).
void SetNetTimeout(int ms);

}  // namespace pc
