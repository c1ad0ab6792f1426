// One blocking wait of the emulated machine on everything that may end it: what each open line's
// backend hands in (its device, for input or for room to write), the wake-up of the ending signals,
// and a deadline. A source is what the platform's wait takes: on POSIX a descriptor with the
// events wanted, all in one poll() (wait_posix.cpp); a platform that waits on handles
// (WaitForMultipleObjects) takes a waitable handle, which a backend of that platform hands in.
#pragma once
#include <cstdint>

namespace pc::detail {

class WaitSet {
public:
    using Source = std::intptr_t;  // a descriptor, or a waitable handle
    // What a source is waited for, and what came of it.
    enum : unsigned { kIn = 1, kOut = 2, kHangUp = 4, kError = 8 };
    static constexpr int kMaxSources = 16;

    // A slot for source, or -1 when the set is full (the source is then not waited on).
    int Add(Source source, unsigned wanted) {
        if (count_ >= kMaxSources) return -1;
        entries_[count_] = Entry{source, wanted, 0};
        return count_++;
    }
    // Adds the wake-up of the ending signals: the program exits from Wait when one is pending.
    void AddSignalWake();
    // Blocks until a source is ready or timeoutMs have passed (0: looks without waiting; -1: no
    // limit). The count of sources ready, 0 at the deadline, -1 when the wait failed (interrupted).
    int Wait(int timeoutMs);
    // What came of the source in slot after Wait (kIn, kOut, kHangUp, kError); 0 for slot -1.
    unsigned Seen(int slot) const {
        return slot >= 0 && slot < count_ ? entries_[slot].seen : 0;
    }

private:
    struct Entry {
        Source source;
        unsigned wanted;
        unsigned seen;
    };
    Entry entries_[kMaxSources] = {};
    int count_ = 0;
    int signalSlot_ = -1;
};

}  // namespace pc::detail
