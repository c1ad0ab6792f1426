// The tick clock, and the waits made of the platform's wait (os_posix.cpp, os_windows.cpp).
#include "util/os.h"

#include <chrono>

namespace os {
namespace {

// The tick is 65536 periods of the 1193182 Hz timer input.
constexpr unsigned __int128 kTimerHz = 1193182;
constexpr unsigned __int128 kNsPerTickNumerator = 65536ull * 1000000000ull;  // / kTimerHz

uint64_t MonotonicNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const uint64_t g_startNs = MonotonicNs();
uint32_t (*g_tickSource)() = nullptr;

uint64_t NsSinceStart() {
    return MonotonicNs() - g_startNs;
}

}  // namespace

uint32_t TickCount() {
    if (g_tickSource != nullptr) return g_tickSource();
    return static_cast<uint32_t>(static_cast<unsigned __int128>(NsSinceStart()) * kTimerHz /
                                 kNsPerTickNumerator);
}

void SetTickSource(uint32_t (*source)()) {
    g_tickSource = source;
}

int MsUntilNextTick() {
    if (g_tickSource != nullptr) return 0;
    uint64_t ns = NsSinceStart();
    unsigned __int128 tick = static_cast<unsigned __int128>(ns) * kTimerHz / kNsPerTickNumerator;
    // First nanosecond at which the count reads tick + 1.
    unsigned __int128 next = ((tick + 1) * kNsPerTickNumerator + kTimerHz - 1) / kTimerHz;
    uint64_t waitNs = static_cast<uint64_t>(next) - ns;
    int ms = static_cast<int>((waitNs + 999999) / 1000000);
    return ms < 1 ? 1 : ms;
}

void DelayMs(unsigned ms) {
    // Long delays are cut into pieces that fit the wait's time-out.
    while (ms > 0) {
        unsigned piece = ms > 1000000u ? 1000000u : ms;
        WaitAny(nullptr, 0, static_cast<int>(piece));
        ms -= piece;
    }
}

void SleepSeconds(unsigned seconds) {
    while (seconds > 0) {
        unsigned piece = seconds > 1000u ? 1000u : seconds;
        DelayMs(piece * 1000u);
        seconds -= piece;
    }
}

}  // namespace os
