// A line on a host tty: a serial port, a USB serial adapter or a pseudo-terminal, opened by its
// path (exclusively) or taken as a descriptor the caller holds.
#pragma once
#include <termios.h>

#include <cstdint>

#include "pc/line_backend.h"

namespace pc::detail {

// The termios that a divisor and an LCR value give (raw, local, receiver on, line errors marked).
void MakeLineTermios(termios* t, uint16_t divisor, uint8_t lcr);

}  // namespace pc::detail
