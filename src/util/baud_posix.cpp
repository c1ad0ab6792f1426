// The speeds as termios codes.
#include "util/baud.h"

namespace baud {
namespace {

struct Speed {
    long bps;
    speed_t code;
};

// Holds the same speeds as kHostSpeeds; one added there but not here could make CodeForDivisor
// return B0.
constexpr Speed kCodes[] = {
    {50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}};

}  // namespace

speed_t CodeOf(long bps) {
    for (const Speed& s : kCodes)
        if (s.bps == bps) return s.code;
    // In termios B0 as an output speed means hang up, so callers need to tell it from a real
    // speed.
    return B0;
}

long SpeedOf(speed_t code) {
    for (const Speed& s : kCodes)
        if (s.code == code) return s.bps;
    return 0;
}

speed_t CodeForDivisor(unsigned divisor) {
    return CodeOf(SpeedForDivisor(divisor));
}

}  // namespace baud
