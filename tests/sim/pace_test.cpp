// The line's timing on virtual time: when each character is due, whatever the wake-ups.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/pace.h"

namespace {

using sim::LinePace;
using Nanos = LinePace::Nanos;
using TimePoint = LinePace::TimePoint;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const TimePoint t0 = TimePoint() + std::chrono::hours(1);

TEST(Pace, CharacterTimeIsTenBitTimes) {
    EXPECT_EQ(LinePace::CharTimeAt(9600), Nanos(1'041'666));
    EXPECT_EQ(LinePace::CharTimeAt(115200), Nanos(86'805));
    EXPECT_EQ(LinePace::CharTimeAt(1200), Nanos(8'333'333));
    EXPECT_EQ(LinePace::CharTimeAt(0), Nanos(0));
}

// Output: whatever the wake-ups (early, late, one long stall), each wake-up finds exactly the
// characters whose last bit has gone by then, counted from the start of the run, and the next
// deadline is exact to the nanosecond.
TEST(Pace, OutputIsDueAgainstTheStartOfTheRunWithoutDrift) {
    struct Case {
        long speed;
        std::vector<Nanos> wakeUps;  // after t0; each later than the one before
    } cases[] = {
        // Wake-ups a whole millisecond apart, as with a millisecond timeout, then one after a stall.
        {9600,
         {milliseconds(1), milliseconds(2), milliseconds(3), milliseconds(4), milliseconds(30),
          milliseconds(31), milliseconds(100)}},
        // Slightly late after each deadline, many times over.
        {115200,
         [] {
             std::vector<Nanos> v;
             for (int i = 1; i <= 300; ++i)
                 v.push_back(LinePace::CharTimeAt(115200) * i + microseconds(40));
             return v;
         }()},
        // Early wake-ups find nothing due.
        {1200,
         {microseconds(1), milliseconds(8), milliseconds(9), milliseconds(16), milliseconds(17)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const Nanos ct = LinePace::CharTimeAt(c.speed);
        const size_t total = 400;
        LinePace pace;
        pace.Begin(t0);
        size_t sent = 0;
        EXPECT_EQ(pace.NextDue(ct), t0 + ct);
        for (Nanos w : c.wakeUps) {
            TimePoint now = t0 + w;
            size_t n = pace.Due(now, ct, total - sent);
            size_t expected = std::min<size_t>(total, static_cast<size_t>(w / ct)) - sent;
            ASSERT_EQ(n, expected) << "at " << w.count() << " ns";
            pace.Sent(n, ct);
            sent += n;
            if (sent < total) {
                EXPECT_EQ(pace.NextDue(ct), t0 + ct * static_cast<long long>(sent + 1));
                EXPECT_GT(pace.NextDue(ct), now);
            }
        }
    }
}

TEST(Pace, ARunStartsWhenQueuedOrBehindTheOneStillOnTheLine) {
    const Nanos ct = LinePace::CharTimeAt(9600);
    LinePace pace;
    pace.Begin(t0);
    ASSERT_EQ(pace.Due(t0 + ct * 3, ct, 3), 3u);
    pace.Sent(3, ct);
    EXPECT_EQ(pace.FreeAt(), t0 + ct * 3);
    // After a quiet spell, a new run starts when it is queued, not in the past.
    TimePoint later = t0 + milliseconds(500);
    pace.Begin(later);
    EXPECT_EQ(pace.Due(later + ct - Nanos(1), ct, 10), 0u);
    EXPECT_EQ(pace.NextDue(ct), later + ct);
    // A run queued while the last character is still going follows it without a gap.
    ASSERT_EQ(pace.Due(later + ct, ct, 10), 1u);
    pace.Sent(1, ct);
    pace.Begin(later + ct + Nanos(1));
    EXPECT_EQ(pace.NextDue(ct), later + ct + Nanos(1) + ct);
    LinePace busy;
    busy.Begin(t0);
    busy.Sent(1, ct);  // written at once, as without pacing: its time on the line is still ahead
    busy.Begin(t0 + Nanos(10));
    EXPECT_EQ(busy.NextDue(ct), t0 + ct * 2);
}

TEST(Pace, AfterTheOtherEndTookNothingTheWaitingCharactersKeepTheirSpacing) {
    const Nanos ct = LinePace::CharTimeAt(9600);
    LinePace pace;
    pace.Begin(t0);
    ASSERT_EQ(pace.Due(t0 + ct, ct, 50), 1u);  // due, but the write was refused
    TimePoint writable = t0 + milliseconds(40);
    pace.Resume(writable, ct);
    EXPECT_EQ(pace.Due(writable, ct, 50), 1u);  // not the 38 that would be due by the clock
    pace.Sent(1, ct);
    EXPECT_EQ(pace.NextDue(ct), writable + ct);
    // Resuming when nothing is overdue changes nothing.
    pace.Resume(writable, ct);
    EXPECT_EQ(pace.NextDue(ct), writable + ct);
}

TEST(Pace, InputArrivesOneCharacterTimeAfterTheLineIsFree) {
    const Nanos ct = LinePace::CharTimeAt(1200);
    LinePace in;
    // Eight bytes written at once arrive one character time apart.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(in.Take(t0, ct), t0 + ct * i);
    // More bytes read a little later queue behind them.
    EXPECT_EQ(in.Take(t0 + milliseconds(1), ct), t0 + ct * 9);
    // After silence, the next one takes its own time from when it was read.
    TimePoint later = t0 + std::chrono::seconds(2);
    EXPECT_EQ(in.Take(later, ct), later + ct);
    // Without pacing, everything is due at once.
    LinePace fast;
    fast.Begin(t0);
    EXPECT_EQ(fast.Due(t0, Nanos(0), 500), 500u);
}

}  // namespace
