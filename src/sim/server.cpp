// The controller's half of the line protocol: it takes the host's frames, acknowledges them,
// executes each command once, keeps the line alive while it works, and answers in the host's
// framing at its own line speed.
#include "sim/server.h"

namespace sim {

long Server::HostSpeed() {
    return line_.HostSpeed(speed_.load());
}

const Fault* Server::FaultFor(int command, Fault* random) {
    for (const auto& f : opt_.faults)
        if (f.command == command) return &f;
    if (opt_.randomPercent > 0 && static_cast<int>(rng_() % 100) < opt_.randomPercent) {
        static const FaultKind kinds[] = {FaultKind::BadChecksum, FaultKind::LostAck,
                                          FaultKind::LostAnswer,  FaultKind::WrongSequence,
                                          FaultKind::StrayBytes,  FaultKind::Dc2Storm,
                                          FaultKind::Silence};
        random->kind = kinds[rng_() % (sizeof kinds / sizeof kinds[0])];
        random->command = command;
        random->value = 0;
        return random;
    }
    return nullptr;
}

void Server::SaveState() {
    std::string error;
    if (!opt_.statePath.empty() && !SaveStateFile(opt_.statePath, ctl_, &error)) Trace(error);
}

long Server::Put(const char* bytes, size_t n, LineIo::Result* result, std::string* error) {
    long w = line_.Write(bytes, n, result, error);
    // Reset, closed, timed out or unreachable: this connection is over, not the emulator.
    if (w < 0 && *result == LineIo::Result::kGone) peerGone_ = true;
    return w;
}

// Telnet bytes already encoded go out before any more of the controller's characters.
bool Server::FlushWire(std::string* error) {
    while (!wire_.empty()) {
        LineIo::Result result;
        std::string why;
        long w = Put(wire_.data(), wire_.size(), &result, &why);
        if (w < 0) {
            if (result == LineIo::Result::kAgain) return true;
            if (result != LineIo::Result::kFailed) {
                wire_.clear();
                return true;
            }
            *error = "error de escritura en la conexión: " + why;
            return false;
        }
        wire_.erase(0, static_cast<size_t>(w));
    }
    return true;
}

bool Server::Flush(TimePoint now, std::string* error) {
    if (!FlushWire(error)) return false;
    if (!wire_.empty()) {
        writeBlocked_ = true;
        return true;
    }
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
    if (telnet_) {
        // Encoded, the characters are on their way: the socket takes the telnet bytes in its time.
        out_.erase(out_.begin(), out_.begin() + static_cast<long>(n));
        outPace_.Sent(n, ct);
        wire_ += Rfc2217Server::Encode(chunk);
        if (!FlushWire(error)) return false;
        writeBlocked_ = !wire_.empty();
        return true;
    }
    LineIo::Result result;
    std::string why;
    long w = Put(chunk.data(), chunk.size(), &result, &why);
    if (w < 0) {
        if (result == LineIo::Result::kAgain) {
            writeBlocked_ = true;
            return true;
        }
        if (result != LineIo::Result::kFailed) {
            // Nobody holds the other side: the bytes are lost, as on a wire.
            out_.clear();
            writeBlocked_ = false;
            return true;
        }
        *error = "error de escritura en la línea: " + why;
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
    FrameEvent e = parser_.Take(b);
    if (parser_.InFrame()) frameLast_ = now;
    switch (e.kind) {
    case FrameEvent::None: return;
    case FrameEvent::Ack:
        Trace("host -> <ACK>");
        naks_ = 0;
        return;
    case FrameEvent::Nak:
        Trace("host -> <NAK>");
        if (haveLast_ && ++naks_ <= kMaxNakRepeats) {
            Trace("sim  -> " + Readable(lastFrame_) + "   (repetida tras NAK)");
            Queue(lastFrame_, now);
        }
        return;
    case FrameEvent::TooLong: Trace("host -> trama demasiado larga, descartada"); return;
    case FrameEvent::Damaged:
        Trace("host -> " + Readable(e.raw) + "   (dañada: NAK)");
        Trace("sim  -> <NAK>");
        Queue(std::string(1, static_cast<char>(kNAK)), now);
        return;
    case FrameEvent::Command:
        Trace("host -> " + Readable(e.raw));
        Execute(e.seq, e.newFraming, e.text, now);
        return;
    }
}

void Server::Execute(uint8_t seq, bool newProto, const std::string& text, TimePoint now) {
    std::string ack(1, static_cast<char>(kACK));
    if (haveLast_ && seq == lastSeq_ && text == lastText_) {
        // The host lost our answer and sends the command again: same answer, not executed twice.
        Trace("sim  -> <ACK>");
        Trace("sim  -> " + Readable(lastFrame_) +
              "   (comando repetido: misma respuesta, no se ejecuta)");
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
        faultConditionsUntil_ =
            f->value > 0 ? now + std::chrono::milliseconds(f->value) : TimePoint::max();
        Trace("sim     (condición del impresor desde el comando " + std::to_string(number) + ")");
    }
    if (f && f->kind == FaultKind::LostAck) {
        Trace("sim     (falla: ACK perdido)");
    } else {
        Trace("sim  -> <ACK>");
        Queue(ack, now);
    }
    if (f && f->kind == FaultKind::Refusal) {
        Trace("sim     (falla: comando " + std::to_string(number) + " rechazado)");
        ctl_.Refuse(text, &pending_);
    } else {
        ctl_.Execute(text, &pending_);
    }
    executed_.store(number);
    pendingHasFault_ = f != nullptr;
    if (f) pendingFault_ = *f;
    if (pendingHasFault_ && pendingFault_.value == 0)
        pendingFault_.value = DefaultValue(pendingFault_.kind);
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
            for (int i = 0; i < pendingFault_.value; ++i)
                junk += static_cast<char>('A' + rng_() % 26);
            Trace("sim  -> " + junk + "   (falla: basura)");
            Queue(junk, now);
            break;
        }
        case FaultKind::Dc2Storm:
            Trace("sim  -> <DC2> x " + std::to_string(pendingFault_.value) +
                  "   (falla: tormenta de DC2)");
            Queue(std::string(static_cast<size_t>(pendingFault_.value), static_cast<char>(kDC2)),
                  now);
            break;
        default: break;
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
    if (parser_.InFrame() && now - frameLast_ >= std::chrono::milliseconds(opt_.frameGapMs)) {
        Trace("host -> " + Readable(parser_.Partial()) + "   (trama incompleta, descartada)");
        parser_.Drop();
    }
    if (phase_ == Phase::PaperWait) {
        if (!(PrinterStatus(now) & kPrinterPaperOut)) {
            Trace("sim     (papel repuesto)");
            phase_ = Phase::Busy;
            long busyMs =
                opt_.zeroDelay ? 0 : static_cast<long>(pending_.paper.size()) * opt_.lineMs;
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
    if (!out_.empty() && !writeBlocked_)
        t = std::min(t, std::max(now, outPace_.NextDue(CharTime())));
    if (!in_.empty() && phase_ == Phase::Ready) t = std::min(t, in_.front().at);
    if (parser_.InFrame()) t = std::min(t, frameLast_ + std::chrono::milliseconds(opt_.frameGapMs));
    if (switchSpeed_ && out_.empty()) t = std::min(t, std::max(now, outPace_.FreeAt()));
    if (phase_ != Phase::Ready) t = std::min(t, nextKeepAlive_);
    if (phase_ == Phase::Busy) t = std::min(t, busyUntil_);
    // Conditions set at run time wake the loop through the wake pipe; scheduled ones end on time.
    if (faultConditions_ && faultConditionsUntil_ != TimePoint::max())
        t = std::min(t, faultConditionsUntil_);
    return t;
}

int Server::Run(os::Waitable line, os::Waitable stop, Wire wire, std::string* error) {
    line_.Attach(line);
    peerGone_ = false;
    // A new line: nothing of an earlier host's half-sent frame or unsent bytes is left on it.
    parser_.Drop();
    in_.clear();
    out_.clear();
    wire_.clear();
    writeBlocked_ = false;
    telnet_.reset();
    if (wire == Wire::Rfc2217) {
        telnet_ = std::make_unique<Rfc2217Server>();
        wire_ = telnet_->Greeting();
    }
    bool hungUp = false;
    for (;;) {
        TimePoint now = Clock::now();
        TakeInput(now);
        Timers(now);
        TakeInput(now);
        if (!Flush(now, error)) return -1;
        if (peerGone_) return 0;
        TimePoint next = NextEvent(now);
        if (hungUp) next = std::min(next, now + std::chrono::milliseconds(100));
        // The wait ends at the deadline itself, to the nanosecond, or earlier for input, a stop
        // request or a wake-up; the time left is taken just before waiting, so the work done
        // since now does not push the deadline back.
        Nanos timeout(-1);
        if (next != TimePoint::max())
            timeout = std::clamp<Nanos>(next - Clock::now(), Nanos(0), std::chrono::seconds(60));
        bool output = writeBlocked_ && (!out_.empty() || !wire_.empty());
        LineIo::Ready ready;
        if (!line_.Wait(stop, wake_, hungUp, output, timeout, &ready, error)) return -1;
        if (ready.stop) return 0;
        if (ready.wake) wake_.Clear();
        if (hungUp) {
            // The other side of a pseudo-terminal was closed by its last holder: look again now
            // and then for a host that opens it anew (there is no event for that).
            hungUp = false;
            continue;
        }
        if (ready.input) {
            uint8_t buf[512];
            LineIo::Result result;
            std::string why;
            long n = line_.Read(buf, sizeof buf, &result, &why);
            if (n == 0) {
                switch (result) {
                case LineIo::Result::kEnd:
                case LineIo::Result::kGone: return 0;  // the next host may come
                case LineIo::Result::kHungUp: hungUp = true; continue;
                case LineIo::Result::kFailed:
                    *error = "error de lectura en la línea: " + why;
                    return -1;
                default: continue;
                }
            }
            now = Clock::now();
            Timers(now);  // a speed change answered just before takes effect first
            if (telnet_)
                TakeTelnet(buf, static_cast<size_t>(n), now);
            else
                Receive(buf, static_cast<size_t>(n), HostSpeed(), now);
        }
    }
}

// Bytes from the host at its speed: understood only at the controller's, then taken at the pace
// of the line when asked to.
void Server::Receive(const uint8_t* bytes, size_t n, long host, TimePoint now) {
    if (host != speed_.load()) {
        if (host != lastHostSpeed_)
            Trace("host -> " + std::to_string(n) + " bytes a " + std::to_string(host) +
                  " baudios: no se entienden (la línea está a " + std::to_string(speed_.load()) +
                  ")");
        lastHostSpeed_ = host;
        if (telnet_) QueueWire(telnet_->LineState(telnet::kLineFramingError));
        return;
    }
    lastHostSpeed_ = host;
    Nanos ct = opt_.paceInput ? CharTime() : Nanos(0);
    // Each byte is taken when its last bit would have arrived, behind those before it.
    for (size_t i = 0; i < n; ++i)
        in_.push_back({bytes[i], ct.count() > 0 ? inPace_.Take(now, ct) : now});
}

void Server::TakeTelnet(const uint8_t* bytes, size_t n, TimePoint now) {
    std::vector<Rfc2217Server::Data> data;
    std::string reply;
    unsigned purge = telnet_->Take(bytes, n, speed_.load(), &data, &reply);
    QueueWire(reply);
    if (purge & Rfc2217Server::kPurgeToHost) out_.clear();
    if (purge & Rfc2217Server::kPurgeFromHost) in_.clear();
    // A host that never set a speed is taken to be at the line's own.
    for (const auto& d : data)
        Receive(reinterpret_cast<const uint8_t*>(d.bytes.data()), d.bytes.size(),
                d.hostSpeed ? d.hostSpeed : speed_.load(), now);
}

// ---- Emulator ----

Emulator::Emulator(const Options& options) : server_(std::make_unique<Server>(options)) {}
Emulator::~Emulator() = default;
bool Emulator::Prepare(std::string* error) {
    return server_->Prepare(error);
}
int Emulator::Run(os::Waitable line, os::Waitable stop, std::string* error, Wire wire) {
    return server_->Run(line, stop, wire, error);
}
void Emulator::SetPrinterConditions(uint16_t bits) {
    server_->SetConditions(bits);
}
uint16_t Emulator::PrinterConditions() const {
    return server_->Conditions();
}
int Emulator::CommandsExecuted() const {
    return server_->Executed();
}
long Emulator::Speed() const {
    return server_->Speed();
}

}  // namespace sim
