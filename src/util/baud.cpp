#include "util/baud.h"

#include <cmath>

namespace baud {
namespace {

struct Speed {
    long bps;
    speed_t code;
};

constexpr Speed kHostSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}};

}  // namespace

bool IsControllerSpeed(long bps) {
    for (long s : kControllerSpeeds)
        if (s == bps) return true;
    return false;
}

speed_t CodeOf(long bps) {
    for (const Speed& s : kHostSpeeds)
        if (s.bps == bps) return s.code;
    return B0;
}

long SpeedOf(speed_t code) {
    for (const Speed& s : kHostSpeeds)
        if (s.code == code) return s.bps;
    return 0;
}

speed_t CodeForDivisor(unsigned divisor) {
    double bps = 115200.0 / (divisor == 0 ? 1 : divisor);
    speed_t best = B115200;
    double bestDistance = 1e9;
    for (const Speed& s : kHostSpeeds) {
        if (s.bps > 115200) continue;  // the UART's clock gives no more than 115200
        double distance = std::fabs(std::log(bps / static_cast<double>(s.bps)));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = s.code;
        }
    }
    return best;
}

}  // namespace baud
