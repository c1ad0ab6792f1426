// The controller's half of the line protocol: it takes the host's frames, acknowledges them,
// executes each command once, keeps the line alive while it works, and answers in the host's
// framing at its own line speed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include "sim/controller.h"
#include "sim/pace.h"
#include "sim/paper.h"
#include "sim/sim.h"

namespace sim {

namespace {

constexpr uint8_t kSTX = 0x02, kETX = 0x03, kACK = 0x06, kNAK = 0x15, kDC2 = 0x12, kDC4 = 0x14,
                  kESC = 0x1B, kFS = 0x1C;
constexpr size_t kMaxFrame = 1024;      // longer input is noise, not a frame
constexpr size_t kMaxOutput = 65536;    // keep-alive bytes beyond this wait for a reader no more

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Nanos = std::chrono::nanoseconds;

long SpeedOf(speed_t s) {
    switch (s) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

speed_t SpeedCode(long s) {
    switch (s) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

std::string Readable(const std::string& bytes) {
    std::string r;
    for (unsigned char c : bytes) {
        switch (c) {
        case kSTX: r += "<STX>"; break;
        case kETX: r += "<ETX>"; break;
        case kESC: r += "<ESC>"; break;
        case kFS: r += "|"; break;
        case kACK: r += "<ACK>"; break;
        case kNAK: r += "<NAK>"; break;
        case kDC2: r += "<DC2>"; break;
        case kDC4: r += "<DC4>"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                r += static_cast<char>(c);
            } else {
                char b[8];
                std::snprintf(b, sizeof b, "<%02X>", c);
                r += b;
            }
        }
    }
    return r;
}

std::string Hex4Lower(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

int DefaultValue(FaultKind k) {
    switch (k) {
    case FaultKind::StrayBytes: return 20;
    case FaultKind::Dc2Storm: return 30;
    default: return 0;
    }
}

uint16_t ConditionOf(FaultKind k) {
    switch (k) {
    case FaultKind::PaperOut: return kPrinterPaperOut;
    case FaultKind::Offline: return kPrinterOffline;
    case FaultKind::Mechanical: return kPrinterMechanical;
    case FaultKind::SlipOpen: return kPrinterSlipOpen;
    default: return 0;
    }
}

}  // namespace

bool ParseFamily(const std::string& name, Family* out) {
    std::string n;
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "829") *out = Family::F829;
    else if (n == "mx7") *out = Family::MX7;
    else if (n == "lk50") *out = Family::LK50;
    else if (n == "n740") *out = Family::N740;
    else return false;
    return true;
}

const char* FamilyName(Family f) {
    switch (f) {
    case Family::F829: return "829";
    case Family::MX7: return "mx7";
    case Family::LK50: return "lk50";
    case Family::N740: return "n740";
    }
    return "?";
}

const char* FamilyModelText(Family f) {
    switch (f) {
    case Family::F829: return "829";
    case Family::MX7: return "MX7/830";
    case Family::LK50: return "QTR/LK-50V";
    case Family::N740: return "QTR/N-740V";
    }
    return "?";
}

bool ParseFault(const std::string& text, Fault* out, std::string* error) {
    static const struct { const char* name; FaultKind kind; } kNames[] = {
        {"checksum", FaultKind::BadChecksum},   {"sinack", FaultKind::LostAck},
        {"sinrespuesta", FaultKind::LostAnswer}, {"secuencia", FaultKind::WrongSequence},
        {"basura", FaultKind::StrayBytes},       {"dc2", FaultKind::Dc2Storm},
        {"silencio", FaultKind::Silence},        {"sinpapel", FaultKind::PaperOut},
        {"offline", FaultKind::Offline},         {"mecanico", FaultKind::Mechanical},
        {"tapa", FaultKind::SlipOpen},
    };
    size_t at = text.find('@');
    std::string name = text.substr(0, at);
    bool found = false;
    for (const auto& n : kNames) {
        if (name == n.name) {
            out->kind = n.kind;
            found = true;
        }
    }
    if (!found) {
        *error = "falla desconocida \"" + name + "\"";
        return false;
    }
    out->command = 1;
    out->value = 0;
    if (at == std::string::npos) return true;
    std::string rest = text.substr(at + 1);
    size_t colon = rest.find(':');
    auto number = [&](const std::string& s, int* v) {
        if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
        *v = std::atoi(s.c_str());
        return true;
    };
    if (!number(rest.substr(0, colon), &out->command) || out->command < 1) {
        *error = "número de comando no válido en \"" + text + "\"";
        return false;
    }
    if (colon != std::string::npos && !number(rest.substr(colon + 1), &out->value)) {
        *error = "valor no válido en \"" + text + "\"";
        return false;
    }
    return true;
}

class Server {
public:
    explicit Server(const Options& o)
        : opt_(o), ctl_(o.family, o.factoryFresh), rng_(o.seed), speed_(o.speed) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~Server() {
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
    }

    bool Prepare(std::string* error) {
        if (!opt_.statePath.empty()) {
            std::ifstream in(opt_.statePath, std::ios::binary);
            if (in) {
                std::stringstream s;
                s << in.rdbuf();
                std::string e;
                if (!ctl_.LoadText(s.str(), &e)) {
                    *error = "archivo de estado " + opt_.statePath + ": " + e;
                    return false;
                }
            } else if (errno != ENOENT) {
                *error = "no se puede leer el archivo de estado " + opt_.statePath + ": " + std::strerror(errno);
                return false;
            }
        }
        return paper_.Open(opt_.paperPath, error);
    }

    int Run(int fd, int stopFd, std::string* error);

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
    Paper paper_;
    std::mt19937 rng_;
    std::atomic<long> speed_;
    std::atomic<uint16_t> conditions_{0};
    std::atomic<bool> clearFaultConditions_{false};
    std::atomic<int> executed_{0};
    int wake_[2] = {-1, -1};

    int fd_ = -1;
    bool tty_ = false;
    std::deque<uint8_t> out_;
    LinePace outPace_;
    bool writeBlocked_ = false;   // due characters wait for the other end to take some
    struct InByte { uint8_t b; TimePoint at; };
    std::deque<InByte> in_;
    LinePace inPace_;

    enum class Parse { Idle, Text, Sum } parse_ = Parse::Idle;
    std::string frame_, sum_;
    TimePoint frameLast_{};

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

    void Wake() {
        if (wake_[1] >= 0) {
            char c = 1;
            ssize_t r = write(wake_[1], &c, 1);
            (void)r;
        }
    }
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
    void TakeInput(TimePoint now);
    void Byte(uint8_t b, TimePoint now);
    void FrameDone(TimePoint now);
    void Execute(uint8_t seq, bool newProto, const std::string& text, TimePoint now);
    void Answer(TimePoint now);
    std::string BuildFrame(uint8_t seq, bool newProto, TimePoint now);
    void Timers(TimePoint now);
    TimePoint NextEvent(TimePoint now) const;
    const Fault* FaultFor(int command, Fault* random);
    void SaveState();
    long HostSpeed();
};

long Server::HostSpeed() {
    if (!tty_) return speed_.load();
    struct termios t;
    if (tcgetattr(fd_, &t) != 0) return speed_.load();
    return SpeedOf(cfgetispeed(&t) ? cfgetispeed(&t) : cfgetospeed(&t));
}

const Fault* Server::FaultFor(int command, Fault* random) {
    for (const auto& f : opt_.faults)
        if (f.command == command) return &f;
    if (opt_.randomPercent > 0 && static_cast<int>(rng_() % 100) < opt_.randomPercent) {
        static const FaultKind kinds[] = {FaultKind::BadChecksum, FaultKind::LostAck,   FaultKind::LostAnswer,
                                          FaultKind::WrongSequence, FaultKind::StrayBytes, FaultKind::Dc2Storm,
                                          FaultKind::Silence};
        random->kind = kinds[rng_() % (sizeof kinds / sizeof kinds[0])];
        random->command = command;
        random->value = 0;
        return random;
    }
    return nullptr;
}

void Server::SaveState() {
    if (opt_.statePath.empty()) return;
    std::string tmp = opt_.statePath + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        Trace("no se puede escribir el archivo de estado " + tmp + ": " + std::strerror(errno));
        return;
    }
    std::string text = ctl_.SaveText();
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), opt_.statePath.c_str()) != 0)
        Trace("no se pudo guardar el estado en " + opt_.statePath + ": " + std::strerror(errno));
}

bool Server::Flush(TimePoint now, std::string* error) {
    if (out_.empty()) {
        writeBlocked_ = false;
        return true;
    }
    Nanos ct = CharTime();
    if (writeBlocked_) outPace_.Resume(now, ct);
    // Every character whose last bit has gone by now goes out in one write.
    size_t n = outPace_.Due(now, ct, out_.size());
    if (n == 0) return true;
    std::string chunk(out_.begin(), out_.begin() + static_cast<long>(n));
    ssize_t w = write(fd_, chunk.data(), chunk.size());
    if (w < 0) {
        if (errno == EINTR) return true;
        if (errno == EAGAIN) {
            writeBlocked_ = true;
            return true;
        }
        if (errno == EIO) {   // nobody holds the other side: the bytes are lost, as on a wire
            out_.clear();
            writeBlocked_ = false;
            return true;
        }
        *error = std::string("error de escritura en la línea: ") + std::strerror(errno);
        return false;
    }
    out_.erase(out_.begin(), out_.begin() + w);
    outPace_.Sent(static_cast<size_t>(w), ct);
    writeBlocked_ = static_cast<size_t>(w) < n;
    return true;
}

void Server::TakeInput(TimePoint now) {
    while (!in_.empty() && in_.front().at <= now && phase_ == Phase::Ready) {
        InByte in = in_.front();
        in_.pop_front();
        // The byte counts from when it arrived (or, if it came while the controller was busy,
        // from when it was ready again), not from when this thread woke up to it: what it sets
        // off (the ACK, the answer) is scheduled on the line from there.
        Byte(in.b, std::max(in.at, readySince_));
    }
}

void Server::Byte(uint8_t b, TimePoint now) {
    if (silenceUntil_ > now) return;
    switch (parse_) {
    case Parse::Idle:
        if (b == kSTX) {
            parse_ = Parse::Text;
            frame_.assign(1, static_cast<char>(b));
            frameLast_ = now;
        } else if (b == kACK) {
            Trace("host -> <ACK>");
            naks_ = 0;
        } else if (b == kNAK) {
            Trace("host -> <NAK>");
            if (haveLast_ && ++naks_ <= 10) {
                Trace("sim  -> " + Readable(lastFrame_) + "   (repetida tras NAK)");
                Queue(lastFrame_, now);
            }
        }
        // Anything else between frames is noise.
        return;
    case Parse::Text:
        frame_ += static_cast<char>(b);
        frameLast_ = now;
        if (b == kETX) {
            parse_ = Parse::Sum;
            sum_.clear();
        } else if (frame_.size() > kMaxFrame) {
            Trace("host -> trama demasiado larga, descartada");
            parse_ = Parse::Idle;
        }
        return;
    case Parse::Sum:
        sum_ += static_cast<char>(b);
        frameLast_ = now;
        if (!std::isxdigit(b) || sum_.size() == 4) FrameDone(now);
        return;
    }
}

void Server::FrameDone(TimePoint now) {
    parse_ = Parse::Idle;
    unsigned sum = 0;
    for (unsigned char c : frame_) sum += c;
    sum &= 0xFFFF;
    bool ok = sum_.size() == 4 && std::all_of(sum_.begin(), sum_.end(), ::isxdigit) &&
              std::strtoul(sum_.c_str(), nullptr, 16) == sum && frame_.size() >= 3;
    if (!ok) {
        Trace("host -> " + Readable(frame_) + sum_ + "   (dañada: NAK)");
        Trace("sim  -> <NAK>");
        Queue(std::string(1, static_cast<char>(kNAK)), now);
        return;
    }
    uint8_t seq = static_cast<uint8_t>(frame_[1]);
    bool vexo = opt_.family == Family::LK50 || opt_.family == Family::N740;
    bool newProto = vexo && frame_.size() >= 4 && static_cast<uint8_t>(frame_[2]) == kESC;
    std::string text = frame_.substr(newProto ? 3 : 2, frame_.size() - (newProto ? 4 : 3));
    Trace("host -> " + Readable(frame_) + sum_);
    Execute(seq, newProto, text, now);
}

void Server::Execute(uint8_t seq, bool newProto, const std::string& text, TimePoint now) {
    std::string ack(1, static_cast<char>(kACK));
    if (haveLast_ && seq == lastSeq_ && text == lastText_) {
        // The host lost our answer and sends the command again: same answer, not executed twice.
        Trace("sim  -> <ACK>");
        Trace("sim  -> " + Readable(lastFrame_) + "   (comando repetido: misma respuesta, no se ejecuta)");
        Queue(ack, now);
        Queue(lastFrame_, now);
        return;
    }
    int number = executed_.load() + 1;
    Fault random{};
    const Fault* f = FaultFor(number, &random);
    std::string key = std::string(1, static_cast<char>(seq)) + text;
    if (f && f->kind == FaultKind::Silence && silencedKey_ != key) {
        silencedKey_ = key;
        if (f->value > 0) silenceUntil_ = now + std::chrono::milliseconds(f->value);
        Trace("sim     (falla: silencio ante el comando " + std::to_string(number) + ")");
        return;
    }
    if (f && ConditionOf(f->kind)) {
        faultConditions_ |= ConditionOf(f->kind);
        faultConditionsUntil_ = f->value > 0 ? now + std::chrono::milliseconds(f->value) : TimePoint::max();
        Trace("sim     (condición del impresor desde el comando " + std::to_string(number) + ")");
    }
    if (f && f->kind == FaultKind::LostAck) {
        Trace("sim     (falla: ACK perdido)");
    } else {
        Trace("sim  -> <ACK>");
        Queue(ack, now);
    }
    ctl_.Execute(text, &pending_);
    executed_.store(number);
    pendingHasFault_ = f != nullptr;
    if (f) pendingFault_ = *f;
    if (pendingHasFault_ && pendingFault_.value == 0) pendingFault_.value = DefaultValue(pendingFault_.kind);
    haveLast_ = true;
    lastSeq_ = seq;
    lastNew_ = newProto;
    lastText_ = text;
    lastFrame_.clear();
    naks_ = 0;
    if (!pending_.paper.empty()) paper_.Print(pending_.paper);
    if (pending_.changed) SaveState();
    long busyMs = 0;
    if (!opt_.zeroDelay) {
        busyMs = static_cast<long>(pending_.paper.size()) * opt_.lineMs;
        if (pending_.busyExtraMs) busyMs += opt_.closingMs;
    }
    busyUntil_ = now + std::chrono::milliseconds(busyMs);
    nextKeepAlive_ = now + std::chrono::milliseconds(opt_.keepAliveMs);
    if (!pending_.paper.empty() && (PrinterStatus(now) & kPrinterPaperOut)) {
        phase_ = Phase::PaperWait;
        Trace("sim     (sin papel: espera enviando DC4)");
    } else {
        phase_ = Phase::Busy;
    }
    Timers(now);
}

std::string Server::BuildFrame(uint8_t seq, bool newProto, TimePoint now) {
    std::string f;
    f += static_cast<char>(kSTX);
    f += static_cast<char>(seq);
    if (newProto) f += static_cast<char>(kESC);
    f += static_cast<char>(pending_.code);
    f += static_cast<char>(kFS);
    f += Hex4Lower(PrinterStatus(now));
    f += static_cast<char>(kFS);
    f += Hex4Lower(pending_.fiscal);
    for (const auto& field : pending_.fields) {
        f += static_cast<char>(kFS);
        f += field;
    }
    f += static_cast<char>(kETX);
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    f += Hex4Lower(sum & 0xFFFF);
    return f;
}

void Server::Answer(TimePoint now) {
    phase_ = Phase::Ready;
    readySince_ = now;
    lastFrame_ = BuildFrame(lastSeq_, lastNew_, now);
    std::string sent = lastFrame_;
    std::string note;
    if (pendingHasFault_) {
        switch (pendingFault_.kind) {
        case FaultKind::LostAnswer:
            Trace("sim     (falla: respuesta perdida)");
            sent.clear();
            break;
        case FaultKind::BadChecksum: {
            char& last = sent.back();
            last = last == '0' ? '1' : '0';
            note = "   (falla: checksum dañado)";
            break;
        }
        case FaultKind::WrongSequence: {
            uint8_t other = static_cast<uint8_t>(lastSeq_ + 2);
            if (other > 0x7F) other = 0x20;
            sent = BuildFrame(other, lastNew_, now);
            note = "   (falla: número de secuencia equivocado)";
            break;
        }
        case FaultKind::StrayBytes: {
            std::string junk;
            for (int i = 0; i < pendingFault_.value; ++i) junk += static_cast<char>('A' + rng_() % 26);
            Trace("sim  -> " + junk + "   (falla: basura)");
            Queue(junk, now);
            break;
        }
        case FaultKind::Dc2Storm:
            Trace("sim  -> <DC2> x " + std::to_string(pendingFault_.value) + "   (falla: tormenta de DC2)");
            Queue(std::string(static_cast<size_t>(pendingFault_.value), static_cast<char>(kDC2)), now);
            break;
        default:
            break;
        }
        pendingHasFault_ = false;
    }
    if (!sent.empty()) {
        Trace("sim  -> " + Readable(sent) + note);
        Queue(sent, now);
    }
    if (pending_.newSpeed) switchSpeed_ = pending_.newSpeed;
}

void Server::Timers(TimePoint now) {
    if (parse_ != Parse::Idle && now - frameLast_ >= std::chrono::milliseconds(opt_.frameGapMs)) {
        Trace("host -> " + Readable(frame_) + sum_ + "   (trama incompleta, descartada)");
        parse_ = Parse::Idle;
    }
    if (phase_ == Phase::PaperWait) {
        if (!(PrinterStatus(now) & kPrinterPaperOut)) {
            Trace("sim     (papel repuesto)");
            phase_ = Phase::Busy;
            long busyMs = opt_.zeroDelay ? 0 : static_cast<long>(pending_.paper.size()) * opt_.lineMs;
            busyUntil_ = now + std::chrono::milliseconds(busyMs);
        } else if (now >= nextKeepAlive_) {
            QueueKeepAlive(kDC4, now);
            nextKeepAlive_ = now + std::chrono::milliseconds(opt_.keepAliveMs);
        }
    }
    if (phase_ == Phase::Busy) {
        if (now >= busyUntil_) {
            Answer(now);
        } else if (now >= nextKeepAlive_) {
            QueueKeepAlive(kDC2, now);
            nextKeepAlive_ = now + std::chrono::milliseconds(opt_.keepAliveMs);
        }
    }
    if (switchSpeed_ && out_.empty() && (CharTime().count() == 0 || outPace_.FreeAt() <= now)) {
        Trace("sim     (velocidad de línea: " + std::to_string(switchSpeed_) + " baudios)");
        speed_.store(switchSpeed_);
        switchSpeed_ = 0;
    }
}

TimePoint Server::NextEvent(TimePoint now) const {
    TimePoint t = TimePoint::max();
    // Output that the other end cannot take yet waits for POLLOUT, not for a time.
    if (!out_.empty() && !writeBlocked_) t = std::min(t, std::max(now, outPace_.NextDue(CharTime())));
    if (!in_.empty() && phase_ == Phase::Ready) t = std::min(t, in_.front().at);
    if (parse_ != Parse::Idle) t = std::min(t, frameLast_ + std::chrono::milliseconds(opt_.frameGapMs));
    if (switchSpeed_ && out_.empty()) t = std::min(t, std::max(now, outPace_.FreeAt()));
    if (phase_ != Phase::Ready) t = std::min(t, nextKeepAlive_);
    if (phase_ == Phase::Busy) t = std::min(t, busyUntil_);
    // Conditions set at run time wake the loop through the wake pipe; scheduled ones end on time.
    if (faultConditions_ && faultConditionsUntil_ != TimePoint::max()) t = std::min(t, faultConditionsUntil_);
    return t;
}

int Server::Run(int fd, int stopFd, std::string* error) {
    fd_ = fd;
    tty_ = isatty(fd) != 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool hungUp = false;
    for (;;) {
        TimePoint now = Clock::now();
        TakeInput(now);
        Timers(now);
        TakeInput(now);
        if (!Flush(now, error)) return -1;
        TimePoint next = NextEvent(now);
        if (hungUp) next = std::min(next, now + std::chrono::milliseconds(100));
        // The wait ends at the deadline itself, to the nanosecond, or earlier for input, a stop
        // request or a wake-up; the time left is taken just before waiting, so the work done
        // since now does not push the deadline back.
        struct timespec ts, *timeout = nullptr;
        if (next != TimePoint::max()) {
            Nanos left = std::clamp<Nanos>(next - Clock::now(), Nanos(0), std::chrono::seconds(60));
            ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            timeout = &ts;
        }
        struct pollfd p[3];
        p[0] = {stopFd, POLLIN, 0};
        p[1] = {wake_[0], POLLIN, 0};
        p[2] = {fd_, static_cast<short>(hungUp ? 0 : POLLIN), 0};
        if (writeBlocked_ && !out_.empty() && !hungUp) p[2].events |= POLLOUT;
        int r = ppoll(p, 3, timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            *error = std::string("ppoll: ") + std::strerror(errno);
            return -1;
        }
        if (p[0].revents) return 0;
        if (p[1].revents & POLLIN) {
            char b[64];
            while (read(wake_[0], b, sizeof b) > 0) {
            }
        }
        if (hungUp) {
            // The other side of a pseudo-terminal was closed by its last holder: look again now
            // and then for a host that opens it anew (there is no event for that).
            hungUp = false;
            continue;
        }
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n == 0 && !tty_) return 0;   // the peer of a socket or pipe went away
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                if (errno == EIO) {
                    hungUp = true;
                    continue;
                }
                *error = std::string("error de lectura en la línea: ") + std::strerror(errno);
                return -1;
            }
            if (n == 0) {
                hungUp = true;
                continue;
            }
            now = Clock::now();
            Timers(now);   // a speed change answered just before takes effect first
            long host = HostSpeed();
            if (host != speed_.load()) {
                if (host != lastHostSpeed_)
                    Trace("host -> " + std::to_string(n) + " bytes a " + std::to_string(host) +
                          " baudios: no se entienden (la línea está a " + std::to_string(speed_.load()) + ")");
                lastHostSpeed_ = host;
                continue;
            }
            lastHostSpeed_ = host;
            Nanos ct = opt_.paceInput ? CharTime() : Nanos(0);
            // Each byte is taken when its last bit would have arrived, behind those before it.
            for (ssize_t i = 0; i < n; ++i) in_.push_back({buf[i], ct.count() > 0 ? inPace_.Take(now, ct) : now});
        }
    }
}

// ---- Emulator ----

Emulator::Emulator(const Options& options) : server_(std::make_unique<Server>(options)) {}
Emulator::~Emulator() = default;
bool Emulator::Prepare(std::string* error) { return server_->Prepare(error); }
int Emulator::Run(int fd, int stopFd, std::string* error) { return server_->Run(fd, stopFd, error); }
void Emulator::SetPrinterConditions(uint16_t bits) { server_->SetConditions(bits); }
uint16_t Emulator::PrinterConditions() const { return server_->Conditions(); }
int Emulator::CommandsExecuted() const { return server_->Executed(); }
long Emulator::Speed() const { return server_->Speed(); }

// ---- Pty ----

bool Pty::Open(long speed, std::string* error) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("no se puede crear un pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        *error = std::string("no se puede obtener el nombre del pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    slavePath = name;
    slaveKeep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep < 0) {
        *error = "no se puede abrir " + slavePath + ": " + std::strerror(errno);
        Close();
        return false;
    }
    struct termios t;
    if (tcgetattr(slaveKeep, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, SpeedCode(speed));
        cfsetospeed(&t, SpeedCode(speed));
        tcsetattr(slaveKeep, TCSANOW, &t);
    }
    return true;
}

void Pty::Close() {
    if (slaveKeep >= 0) close(slaveKeep);
    if (master >= 0) close(master);
    slaveKeep = master = -1;
}

// ---- Runner ----

Runner::~Runner() { Stop(); }

bool Runner::Start(const Options& options, std::string* error) {
    Stop();
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (!pty_.Open(options.speed, error)) {
        Stop();
        return false;
    }
    emulator_ = std::make_unique<Emulator>(options);
    if (!emulator_->Prepare(error)) {
        Stop();
        return false;
    }
    threadError_.clear();
    thread_ = std::thread([this] {
        std::string e;
        if (emulator_->Run(pty_.master, stopPipe_[0], &e) < 0) threadError_ = e;
    });
    return true;
}

void Runner::Stop() {
    if (thread_.joinable()) {
        char c = 1;
        ssize_t w = write(stopPipe_[1], &c, 1);
        (void)w;
        thread_.join();
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    pty_.Close();
    emulator_.reset();
}

}  // namespace sim
