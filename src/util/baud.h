// Line speeds: the one table of speeds that the programs, the library, the emulated hardware and
// the controller emulator accept, and (on POSIX) their termios codes.
#pragma once
#if !defined(_WIN32)
#include <termios.h>
#endif

namespace baud {

// The speeds a controller and the library know, slowest first: 1200 to 115200 baud.
inline constexpr long kControllerSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int kControllerSpeedCount = sizeof kControllerSpeeds / sizeof kControllerSpeeds[0];
// The speeds a host's serial port knows: 50 to 230400 baud.
inline constexpr long kHostSpeeds[] = {50,   75,   110,  134,   150,   200,   300,   600,   1200,
                                       1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// True when bps is one of kControllerSpeeds.
bool IsControllerSpeed(long bps);
// The host's speed nearest (by ratio) to the speed that a UART divisor of the 115200 baud clock
// gives; divisor 0 counts as 1.
long SpeedForDivisor(unsigned divisor);

#if !defined(_WIN32)
// The termios code of a speed the host knows (50 to 230400 baud), or B0 when it has none.
speed_t CodeOf(long bps);
// The speed of a termios code, or 0 for a code not in the table.
long SpeedOf(speed_t code);
// The termios code of SpeedForDivisor(divisor).
speed_t CodeForDivisor(unsigned divisor);
#endif

}  // namespace baud
