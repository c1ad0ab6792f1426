/*
 * Carries a COM line over TCP, either as plain bytes or as telnet with the RFC 2217 port control.
 * Open parses the bound URL, connects and, for RFC 2217, negotiates before it hands a NetLine to
 * the machine. From then on Read feeds received bytes to the client's telnet codec, which calls
 * back with data, replies and notices, while settings and purges are appended to the same outgoing
 * queue as the program's bytes, so they act in order. The client also counts changes the server
 * has not yet confirmed, and line errors reported meanwhile are discarded.
 */
#include "pc/net_line.h"

#include <chrono>

#include "pc/lines.h"
#include "pc/net_socket.h"
#include "pc/uart_regs.h"
#include "util/baud.h"

namespace pc::detail {

using namespace telnet;

namespace {

// Binary both ways, no go-ahead, and COM-PORT-OPTION on our side: the client's.
constexpr Option kClientOptions[] = {
    {kBinary, true, true},
    {kSuppressGoAhead, true, true},
    {kComPort, true, false},
};
// Line state bits that mean an error, as LSR has them.
constexpr uint8_t kLineErrors = uart::LSR_INT_ANY;
constexpr int kMaxSettling = 255;  // answers awaited of one kind (a server that never answers)

}  // namespace

bool IsLineUrl(const std::string& text) {
    return text.rfind("socket://", 0) == 0 || text.rfind("rfc2217://", 0) == 0;
}

// The result says only whether the text has a network scheme; a malformed URL also returns true,
// with the reason in *error. *out is written only when the whole address is good, so callers must
// look at *error before they use it.
bool ParseLineUrl(const std::string& text, NetAddress* out, std::string* error) {
    error->clear();
    if (!IsLineUrl(text)) return false;
    NetAddress a;
    // The scheme is already checked, so the first letter is enough to tell the two apart.
    a.kind = text[0] == 's' ? NetKind::Raw : NetKind::Rfc2217;
    std::string rest = text.substr(text.find("://") + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[') {  // [IPv6]:PORT
        std::size_t close = rest.find(']');
        // The bounds test comes before the look at the character after the bracket. "[::1]" has
        // nothing there and is reported as lacking a port, while "[::1]:4000" gives host "::1" and
        // port "4000".
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = "falta el puerto en " + text +
                     " (forma: " + text.substr(0, text.find("://") + 3) + "HOST:PUERTO)";
            return true;
        }
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The last colon separates the port, so whatever precedes it, further colons included,
        // becomes the host.
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *error = "falta el puerto en " + text +
                     " (forma: " + text.substr(0, text.find("://") + 3) + "HOST:PUERTO)";
            return true;
        }
        a.host = rest.substr(0, colon);
    }
    a.port = rest.substr(colon + 1);
    // Five digits at most keep the std::stol calls below within range. "65536" passes this test
    // and is then refused by the range check; "123456" is refused here.
    bool digits = !a.port.empty() && a.port.size() <= 5 &&
                  a.port.find_first_not_of("0123456789") == std::string::npos;
    if (a.host.empty()) {
        *error = "falta el nombre o la dirección del servidor en " + text;
    } else if (!digits || std::stol(a.port) < 1 || std::stol(a.port) > 65535) {
        *error = "el puerto de " + text + " debe ser un número de 1 a 65535";
    } else {
        *out = a;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The RFC 2217 client

Rfc2217Client::Rfc2217Client() : codec_(kClientOptions, *this) {}

// Queues the opening requests and, right behind them, the settings, without waiting for the
// server's consent. out_ is set only around the codec's requests, since Send writes through it;
// PutSub is given the queue directly.
void Rfc2217Client::Start(std::vector<uint8_t>& out) {
    out_ = &out;
    codec_.Request(kWILL, kComPort);
    codec_.Request(kWILL, kBinary);
    codec_.Request(kDO, kBinary);
    out_ = nullptr;
    PutSub(out, kComPort, kSetControl, {kControlNoFlow});
    // Notices are limited to the error bits, the only line state Subnegotiation uses; for modem
    // state the full mask is asked for.
    PutSub(out, kComPort, kSetLineStateMask, {kLineErrors});
    PutSub(out, kComPort, kSetModemStateMask, {0xFF});
}

// rx_ and out_ are borrowed for this one call: the codec's callbacks Deliver, Send and
// Subnegotiation write through them, and they are null again afterwards, so the codec must not be
// fed from elsewhere.
void Rfc2217Client::Receive(const uint8_t* bytes, std::size_t n, RxQueue& rx,
                            std::vector<uint8_t>& out) {
    rx_ = &rx;
    out_ = &out;
    codec_.Take(bytes, n);
    rx_ = nullptr;
    out_ = nullptr;
}

// An error notice comes ahead of its character, so the latched bits go with the first byte
// delivered and are then cleared. After a framing error notice, "AB" arrives as A with the error
// and B without.
void Rfc2217Client::Deliver(uint8_t byte) {
    rx_->push_back(RxEntry{byte, pendingErrors_, false});
    pendingErrors_ = 0;
}

void Rfc2217Client::Send(const uint8_t* bytes, std::size_t n) {
    out_->insert(out_->end(), bytes, bytes + n);
}

// Only our own COM-PORT-OPTION decides whether the line is usable. Once it has been accepted, a
// later withdrawal does not count as a refusal; Negotiate polls both flags.
void Rfc2217Client::Negotiated(uint8_t option, Side side, bool on) {
    if (option != kComPort || side != Side::Us) return;
    if (on)
        accepted_ = true;
    else if (!accepted_)
        refused_ = true;
}

// sub[0] is the option and sub[1] the command, hence the minimum of two bytes; each branch that
// reads a value checks for its own length first.
void Rfc2217Client::Subnegotiation(const uint8_t* sub, std::size_t n) {
    if (n < 2 || sub[0] != kComPort) return;
    uint8_t command = sub[1];
    // The change is in force at the server from its answer on.
    if (command == kServerReply + kSetBaudRate && settling_[kSpeed] > 0) --settling_[kSpeed];
    // SetFormat sends three commands but counts one change, so only the stop size answer lowers
    // the count. The test above zero keeps an answer nobody awaited from making it negative.
    if (command == kServerReply + kSetStopSize && settling_[kFormat] > 0) --settling_[kFormat];
    if (command == kServerReply + kPurgeData && n >= 3 && (sub[2] & kPurgeReceive) &&
        settling_[kPurge] > 0)
        --settling_[kPurge];
    if (command == kServerReply + kNotifyModemState && n >= 3) {
        msr_ = sub[2] & (kModemCts | kModemDsr | kModemRi | kModemDcd);
    } else if (command == kServerReply + kNotifyLineState && n >= 3) {
        // Errors of characters received at the speed or format of before a change, or before a
        // purge: no character that follows is theirs.
        if (Settling()) return;
        uint8_t errors = sub[2] & kLineErrors;
        // A break needs no following byte, so it is queued at once as its own character and takes
        // along errors still latched.
        if (errors & uart::LSR_BI) {
            // A break arrives as a NUL character with the break bit, as the UART shows it.
            rx_->push_back(RxEntry{0, static_cast<uint8_t>(errors | pendingErrors_), false});
            pendingErrors_ = 0;
        } else {
            pendingErrors_ |= errors;  // they belong to the character that follows
        }
    } else if (command == kServerReply + kSetBaudRate && n >= 6) {
        // The speed comes as four bytes, highest first: 00 00 25 80 is 9600.
        serverBaud_ =
            (long{sub[2]} << 24) | (long{sub[3]} << 16) | (long{sub[4]} << 8) | long{sub[5]};
    }
}

// Only what differs from the last request is sent: going from 8N1 to 8E1 at 9600 sends the three
// format commands and no speed. Speed and format are counted apart because their answers come
// apart.
void Rfc2217Client::SetFormat(long bps, uint8_t lcr, std::vector<uint8_t>& out) {
    if (bps != lastBaud_) {
        uint32_t v = static_cast<uint32_t>(bps);
        PutSub(out, kComPort, kSetBaudRate,
               {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        lastBaud_ = bps;
        Settle(kSpeed);
    }
    // Break and the divisor latch bit are masked out, so toggling them does not look like a new
    // format.
    int format = lcr & (uart::LCR_WLEN_MASK | uart::LCR_STOP | uart::LCR_PARITY | uart::LCR_EPAR |
                        uart::LCR_SPAR);
    if (format == lastFormat_) return;
    lastFormat_ = format;
    // The two length bits 0 to 3 stand for 5 to 8 data bits. LCR 0x1B thus gives 8 bits, even
    // parity and one stop bit.
    int bits = 5 + (lcr & uart::LCR_WLEN_MASK);
    uint8_t parity = kParityNone;
    if (lcr & uart::LCR_PARITY) {
        bool even = lcr & uart::LCR_EPAR;
        // With stick parity the even bit selects the fixed level: set gives space, clear gives
        // mark.
        if (lcr & uart::LCR_SPAR)
            parity = even ? kParitySpace : kParityMark;
        else
            parity = even ? kParityEven : kParityOdd;
    }
    // The same LCR stop bit means one and a half stop bits for 5-bit characters and two for longer
    // ones.
    uint8_t stop = !(lcr & uart::LCR_STOP) ? kStopBits1 : bits == 5 ? kStopBits15 : kStopBits2;
    PutSub(out, kComPort, kSetDataSize, {static_cast<uint8_t>(bits)});
    PutSub(out, kComPort, kSetParity, {parity});
    PutSub(out, kComPort, kSetStopSize,
           {stop});  // the last of the three: its answer ends the change
    Settle(kFormat);
}

// Errors already latched belong to characters from before the change, so they go. A count rather
// than a flag is needed because two quick speed changes bring two answers, and the first does not
// yet confirm the second.
void Rfc2217Client::Settle(Change change) {
    pendingErrors_ = 0;
    if (settling_[change] < kMaxSettling) ++settling_[change];
}

// One unconfirmed change of whichever kind is enough to distrust an error notice.
bool Rfc2217Client::Settling() const {
    for (int n : settling_)
        if (n > 0) return true;
    return false;
}

void Rfc2217Client::SetBreak(bool on, std::vector<uint8_t>& out) {
    PutSub(out, kComPort, kSetControl, {on ? kControlBreakOn : kControlBreakOff});
}

void Rfc2217Client::SetModemLines(bool dtr, bool rts, std::vector<uint8_t>& out) {
    PutSub(out, kComPort, kSetControl, {dtr ? kControlDtrOn : kControlDtrOff});
    PutSub(out, kComPort, kSetControl, {rts ? kControlRtsOn : kControlRtsOff});
}

// Only a receive purge is awaited, since line errors concern incoming characters; a transmit purge
// leaves them valid.
void Rfc2217Client::Purge(bool receive, bool transmit, std::vector<uint8_t>& out) {
    if (!receive && !transmit) return;
    PutSub(out, kComPort, kPurgeData,
           {receive && transmit ? kPurgeBoth
            : receive           ? kPurgeReceive
                                : kPurgeTransmit});
    if (receive) Settle(kPurge);
}

// ---------------------------------------------------------------------------------------------
// The line

namespace {

using Clock = NetClock;

// Also the measure of a full read: Read reports more input when it fills the buffer.
constexpr std::size_t kReadChunk = 256;

// One open connection of either kind. Raw lines pass bytes unchanged and ignore the UART's
// settings; the client_ member exists for them too but is never started or fed.
class NetLine final : public LineBackend {
public:
    NetLine(std::unique_ptr<NetConnection> connection, NetKind kind)
        : connection_(std::move(connection)), kind_(kind) {}

    // RFC 2217: the server must agree to COM-PORT-OPTION before the line is of any use. Characters
    // it sends meanwhile go to rx. False with *error set.
    bool Negotiate(const std::string& where, Clock::time_point deadline, RxQueue& rx,
                   std::string* error) {
        std::vector<uint8_t> out;
        client_.Start(out);
        while (!client_.accepted()) {
            // The first round sends what Start queued, later ones what the codec answered. The
            // deadline is shared by all rounds, so a server that keeps talking without agreeing
            // cannot prolong it.
            if (!connection_->SendAll(out, deadline)) {
                *error = "se cortó la conexión con " + where + " durante la negociación RFC 2217";
                return false;
            }
            // Emptied so that the next round sends only new answers and repeats none.
            out.clear();
            if (client_.refused()) {
                *error = "el servidor " + where +
                         " no acepta el control del puerto (RFC 2217, COM-PORT-OPTION)";
                return false;
            }
            if (!connection_->WaitReadable(deadline)) {
                *error = "el servidor " + where + " no respondió a la negociación RFC 2217";
                return false;
            }
            uint8_t buffer[kReadChunk];
            long n = 0;
            Input in = connection_->Receive(buffer, sizeof buffer, &n);
            if (in.kind == Input::kEnd || in.kind == Input::kFailed) {
                *error =
                    "el servidor " + where + " cerró la conexión durante la negociación RFC 2217";
                return false;
            }
            // A wake that brought nothing simply goes round again to wait.
            if (in.kind == Input::kData) client_.Receive(buffer, static_cast<std::size_t>(n), rx, out);
        }
        // The input that brought acceptance may have queued answers too, and the loop ends before
        // sending them.
        if (!connection_->SendAll(out, deadline)) {
            *error = "se cortó la conexión con " + where + " durante la negociación RFC 2217";
            return false;
        }
        return true;
    }

    // Telnet traffic alone may add nothing to rx, yet still counts as data, which keeps the line's
    // last-heard time fresh. Replies join the program's output queue.
    Input Read(RxQueue& rx, Outbox& out) override {
        uint8_t buffer[kReadChunk];
        long n = 0;
        Input in = connection_->Receive(buffer, sizeof buffer, &n);
        if (in.kind != Input::kData) return in;
        connection_->AcknowledgeAtOnce();
        if (kind_ == NetKind::Rfc2217) {
            client_.Receive(buffer, static_cast<std::size_t>(n), rx, out.bytes);
        } else {
            for (long i = 0; i < n; ++i) rx.push_back(RxEntry{buffer[i], 0, false});
        }
        // 256 bytes fill the buffer, so more may be waiting; 255 mean the device was drained.
        in.more = static_cast<std::size_t>(n) == sizeof buffer;
        return in;
    }

    long Write(const uint8_t* bytes, std::size_t n, int* error) override {
        return connection_->Send(bytes, n, error);
    }

    // Telnet gives byte 0xFF a meaning of its own, so data on such a line goes through PutData; a
    // raw line has no such byte.
    void Encode(uint8_t byte, std::vector<uint8_t>& out) const override {
        if (kind_ == NetKind::Rfc2217)
            PutData(out, byte);
        else
            out.push_back(byte);
    }

    // A raw line keeps the server's own settings: nothing of these reaches it.
    bool SetFormat(uint16_t divisor, uint8_t lcr, Outbox& out) override {
        // In the stream, after what was written before.
        if (kind_ == NetKind::Rfc2217)
            client_.SetFormat(baud::SpeedForDivisor(divisor), lcr, out.bytes);
        // True for a raw line as well: LineApplyFormat then records the setting as applied and
        // does not ask again until it changes.
        return true;
    }
    void SetBreak(bool on, Outbox& out) override {
        if (kind_ == NetKind::Rfc2217) client_.SetBreak(on, out.bytes);
    }
    void SetModemLines(bool dtr, bool rts, Outbox& out) override {
        if (kind_ == NetKind::Rfc2217) client_.SetModemLines(dtr, rts, out.bytes);
    }
    void Purge(bool receive, bool transmit, Outbox& out) override {
        if (kind_ == NetKind::Rfc2217) client_.Purge(receive, transmit, out.bytes);
    }
    bool ModemStatus(uint8_t* msr) override {
        *msr = client_.modemStatus();
        // A raw line receives no notices, so it keeps showing the client's initial modem state.
        return true;
    }

    bool LooksHungUp(int* error) override {
        // Nothing is read: waiting input stays where it is, for the next exchange.
        if (!connection_->LooksClosed()) return false;
        *error = connection_->PendingError();
        return true;
    }

    void PrepareWait(WaitSet& set, bool input, bool output) override {
        connection_->PrepareWait(set, input, output);
    }
    Woken Woke(const WaitSet& set) override { return connection_->Woke(set); }

    std::string DescribeHangUp(int err) const override {
        // Zero is what the machine records for an orderly end, so it must be handled before the
        // system's error texts.
        if (err == 0) return "el servidor cerró la conexión";
        if (connection_->IsTimeout(err))
            return "la conexión dejó de responder (el servidor o la red no contestan: apagado, "
                   "desconectado o caído)";
        return "la conexión se cortó: " + connection_->ErrorText(err);
    }

private:
    std::unique_ptr<NetConnection> connection_;
    NetKind kind_;
    Rfc2217Client client_;
};

// A descriptor's path is only a description, so it is left to the next kind in the table.
bool ServesLineUrl(const Binding& binding) {
    return !binding.byFd && IsLineUrl(binding.path);
}

std::unique_ptr<LineBackend> Open(const Binding& binding, const LineSettings& settings, RxQueue& rx,
                                  uint8_t* msr, std::string* error) {
    NetAddress address;
    std::string why;
    ParseLineUrl(binding.path, &address, &why);
    if (why.empty()) {
        // One deadline covers connecting and negotiating: of 5000 ms, a connection that took 2000
        // leaves 3000 for the negotiation.
        auto deadline = Clock::now() + std::chrono::milliseconds(settings.connectMs);
        std::unique_ptr<NetConnection> connection =
            ConnectTcp(address.host, address.port, deadline, &why);
        if (connection) {
            // The line owns the connection from here, so a failed negotiation closes it when line
            // goes out of scope.
            auto line = std::make_unique<NetLine>(std::move(connection), address.kind);
            if (address.kind == NetKind::Raw ||
                line->Negotiate(address.host + ":" + address.port, deadline, rx, &why)) {
                // Until the server tells otherwise its lines show on, as a pseudo-terminal's do.
                *msr = uart::MSR_CTS | uart::MSR_DSR | uart::MSR_DCD;
                return line;
            }
        }
    }
    *error = CannotOpen(binding.path, why);
    return nullptr;
}

}  // namespace

const LineKind kNetLine = {ServesLineUrl, Open};

}  // namespace pc::detail

namespace pc {

bool IsLineUrl(const std::string& text) {
    return detail::IsLineUrl(text);
}

// Empty for a well-formed line but also for text that is no network line at all, so IsLineUrl has
// to be asked first.
std::string LineUrlError(const std::string& text) {
    detail::NetAddress address;
    std::string why;
    detail::ParseLineUrl(text, &address, &why);
    return why;
}

bool IsRawLineUrl(const std::string& text) {
    detail::NetAddress address;
    std::string why;
    return detail::ParseLineUrl(text, &address, &why) && why.empty() &&
           address.kind == detail::NetKind::Raw;
}

}  // namespace pc
