// The timing of one direction of the emulated line. A character occupies the line for ten bit
// times and reaches the other end when its last bit has gone; the next one follows at once while
// there are more. Times are absolute (the monotonic clock), so a late wake-up finds every
// character whose time has come and the schedule never drifts.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace sim {

class LinePace {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Nanos = std::chrono::nanoseconds;

    // Ten bit times at speed baud; 0 (no pacing) for speed 0.
    static Nanos CharTimeAt(long speed) {
        return speed > 0 ? Nanos(10'000'000'000LL / speed) : Nanos(0);
    }

    // A character handed to the line at now: it starts when the line is free and arrives one
    // character time later. Returns its arrival.
    TimePoint Take(TimePoint now, Nanos charTime) {
        free_ = std::max(free_, now) + charTime;
        return free_;
    }

    // Characters waiting to go out, sent in order. Begin() when the first of a run is queued
    // (the line may have been idle), then Due() tells how many have arrived by now, Sent()
    // counts them off, and NextDue() is when the next one arrives.
    void Begin(TimePoint now) { free_ = std::max(free_, now); }
    size_t Due(TimePoint now, Nanos charTime, size_t waiting) const {
        if (charTime.count() <= 0) return waiting;
        if (now < free_ + charTime) return 0;
        auto n = static_cast<unsigned long long>((now - free_) / charTime);
        return static_cast<size_t>(std::min<unsigned long long>(n, waiting));
    }
    void Sent(size_t n, Nanos charTime) { free_ += charTime * static_cast<long long>(n); }
    TimePoint NextDue(Nanos charTime) const { return free_ + charTime; }
    // The other end took nothing for a while (its buffer was full): the character that waited
    // goes as soon as it can, and those behind it keep their spacing instead of following in a
    // burst.
    void Resume(TimePoint now, Nanos charTime) { free_ = std::max(free_, now - charTime); }
    // When the last character handed to the line has arrived (or will).
    TimePoint FreeAt() const { return free_; }

private:
    TimePoint free_{};
};

}  // namespace sim
