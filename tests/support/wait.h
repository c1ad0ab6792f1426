// Waiting in tests and benchmarks for something to happen: a condition looked at again whenever
// what it reads may have changed (a file or its directory written, a descriptor readable) or,
// with nothing to watch, at a modest interval. Never a fixed sleep: a loaded machine (several
// builds at once, ThreadSanitizer) outlasts any guess, and an idle one wastes it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

// The bound of a wait for something a program under test does at once. Generous: only a failing
// test waits it out, and a loaded machine can be slow for seconds.
inline constexpr int kEventMs = 30000;

// Milliseconds of a monotonic clock.
double NowMs();

// A moment some milliseconds ahead: one bound shared by several waits.
class Deadline {
public:
    explicit Deadline(int ms) : at_(NowMs() + ms) {}
    // Milliseconds left, 0 once the moment has passed.
    int LeftMs() const;
    bool Passed() const { return LeftMs() == 0; }

private:
    double at_;
};

// What a wait blocks on between two looks at its condition.
struct WakeOn {
    // Nothing to watch: looks again every ms.
    static WakeOn Interval(int ms = 20);
    // Anything that happens to the file at path or beside it in its directory (created, written,
    // renamed, removed): a log, an answer file, a lock. Where the directory cannot be watched, the
    // wait looks at the interval.
    static WakeOn File(std::string path);
    // The descriptor readable, or its end. The condition must read what came (or the wait would
    // not block); at the descriptor's end the wait goes on at the interval.
    static WakeOn Readable(int fd);

    enum class Kind { Interval, File, Readable } kind = Kind::Interval;
    int intervalMs = 20;
    std::string path;
    int fd = -1;
};

// Looks at ready() until it holds, at most timeoutMs, blocking as wake says between two looks
// (and looking at least once a second whatever the watch says). On time-out the result fails
// naming reason, the bound and, when seen is given, what seen() tells of the last look: so
// ASSERT_TRUE(WaitUntil(...)) stops the test saying what it waited for and what it found.
[[nodiscard]] testing::AssertionResult WaitUntil(const std::function<bool()>& ready, int timeoutMs,
                                                 const std::string& reason,
                                                 const WakeOn& wake = WakeOn::Interval(),
                                                 const std::function<std::string()>& seen = {});

// Appends to got what arrives on fd within ms (one read); false when nothing came, or at its end.
bool ReadWithin(int fd, int ms, std::string* got);

// Until path exists, at most timeoutMs.
[[nodiscard]] testing::AssertionResult WaitForFile(const std::string& path, int timeoutMs);
// Until the file at path holds exactly text, at most timeoutMs.
[[nodiscard]] testing::AssertionResult WaitForFileHolding(const std::string& path,
                                                          const std::string& text, int timeoutMs);
