/*
 * Checks speeds against the controller's table and maps UART divisors to host speeds, by stateless
 * linear scans.
 */
#include "util/baud.h"

#include <cmath>

namespace baud {

bool IsControllerSpeed(long bps) {
    for (long s : kControllerSpeeds)
        if (s == bps) return true;
    return false;
}

long SpeedForDivisor(unsigned divisor) {
    double bps = 115200.0 / (divisor == 0 ? 1 : divisor);
    long best = 115200;
    double bestDistance = 1e9;
    for (long s : kHostSpeeds) {
        if (s > 115200) continue;  // the UART's clock gives no more than 115200
        // Divisor 8 gives 14400, equally far from 9600 and 19200 by difference; by ratio 19200
        // wins.
        double distance = std::fabs(std::log(bps / static_cast<double>(s)));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = s;
        }
    }
    return best;
}

}  // namespace baud
