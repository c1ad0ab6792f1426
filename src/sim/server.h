// The controller's half of the line protocol: the server that takes the host's frames and answers
// them, behind the Emulator of sim.h (its methods are in server.cpp).
#pragma once
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include "sim/codes.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/framing.h"
#include "sim/line_io.h"
#include "sim/pace.h"
#include "sim/paper.h"
#include "sim/rfc2217.h"
#include "sim/sim.h"
#include "util/baud.h"

namespace sim {

inline constexpr int kMaxNakRepeats = 10;  // NAKs in a row answered with the last frame again
inline constexpr size_t kMaxOutput =
    65536;  // keep-alive bytes beyond this wait for a reader no more

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Nanos = std::chrono::nanoseconds;

class Server {
public:
    explicit Server(const Options& o)
        : opt_(o),
          ctl_(o.family, o.factoryFresh),
          parser_(o.family == Family::LK50 || o.family == Family::N740),
          rng_(o.seed),
          speed_(o.speed) {}

    bool Prepare(std::string* error) {
        if (!opt_.statePath.empty() && !LoadStateFile(opt_.statePath, &ctl_, error)) return false;
        return paper_.Open(opt_.paperPath, error);
    }

    int Run(os::Waitable line, os::Waitable stop, Wire wire, std::string* error);

    void SetConditions(uint16_t bits) {
        conditions_.store(bits);
        clearFaultConditions_.store(true);
        Wake();
    }
    uint16_t Conditions() const { return conditions_.load(); }
    int Executed() const { return executed_.load(); }
    long Speed() const { return speed_.load(); }

private:
    Options opt_;
    Controller ctl_;
    FrameParser parser_;
    Paper paper_;
    std::mt19937 rng_;
    std::atomic<long> speed_;
    std::atomic<uint16_t> conditions_{0};
    std::atomic<bool> clearFaultConditions_{false};
    std::atomic<int> executed_{0};
    WakeSignal wake_;

    LineIo line_;
    bool peerGone_ = false;                  // the socket's peer reset the connection
    std::unique_ptr<Rfc2217Server> telnet_;  // the host speaks telnet with the COM port option
    std::string wire_;                       // telnet bytes the socket has not taken yet
    std::deque<uint8_t> out_;
    LinePace outPace_;
    bool writeBlocked_ = false;  // due characters wait for the other end to take some
    struct InByte {
        uint8_t b;
        TimePoint at;
    };
    std::deque<InByte> in_;
    LinePace inPace_;

    TimePoint frameLast_{};  // when the last byte of an unfinished frame came

    enum class Phase { Ready, PaperWait, Busy } phase_ = Phase::Ready;
    TimePoint busyUntil_{}, nextKeepAlive_{}, readySince_{};
    Outcome pending_;
    Fault pendingFault_{};
    bool pendingHasFault_ = false;

    bool haveLast_ = false;
    uint8_t lastSeq_ = 0;
    bool lastNew_ = false;
    std::string lastText_, lastFrame_;
    int naks_ = 0;
    std::string silencedKey_;
    TimePoint silenceUntil_{};
    uint16_t faultConditions_ = 0;
    TimePoint faultConditionsUntil_ = TimePoint::max();
    long switchSpeed_ = 0;
    long lastHostSpeed_ = -1;

    void Wake() { wake_.Raise(); }
    void Trace(const std::string& s) {
        if (opt_.trace) opt_.trace(s);
    }
    Nanos CharTime() const {
        if (opt_.zeroDelay) return Nanos(0);
        return LinePace::CharTimeAt(std::max(1L, speed_.load()));
    }
    uint16_t PrinterStatus(TimePoint now) {
        if (clearFaultConditions_.exchange(false)) faultConditions_ = 0;
        if (faultConditions_ && now >= faultConditionsUntil_) faultConditions_ = 0;
        return static_cast<uint16_t>(conditions_.load() | faultConditions_);
    }

    void Queue(const std::string& bytes, TimePoint now) {
        if (out_.empty()) outPace_.Begin(now);
        for (char c : bytes) out_.push_back(static_cast<uint8_t>(c));
    }
    void QueueKeepAlive(uint8_t c, TimePoint now) {
        if (out_.size() < kMaxOutput) Queue(std::string(1, static_cast<char>(c)), now);
    }
    bool Flush(TimePoint now, std::string* error);
    bool FlushWire(std::string* error);
    long Put(const char* bytes, size_t n, LineIo::Result* result, std::string* error);
    void Receive(const uint8_t* bytes, size_t n, long hostSpeed, TimePoint now);
    void TakeTelnet(const uint8_t* bytes, size_t n, TimePoint now);
    void QueueWire(const std::string& bytes) {
        if (wire_.size() < kMaxOutput) wire_ += bytes;  // a host that never reads gets no more
    }
    void TakeInput(TimePoint now);
    void Byte(uint8_t b, TimePoint now);
    void Execute(uint8_t seq, bool newProto, const std::string& text, TimePoint now);
    void Answer(TimePoint now);
    std::string BuildFrame(uint8_t seq, bool newProto, TimePoint now) {
        return BuildAnswerFrame(seq, newProto, pending_.code, PrinterStatus(now), pending_.fiscal,
                                pending_.fields);
    }
    void Timers(TimePoint now);
    TimePoint NextEvent(TimePoint now) const;
    const Fault* FaultFor(int command, Fault* random);
    void SaveState();
    long HostSpeed();
};

}  // namespace sim
