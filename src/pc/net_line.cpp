#include "pc/net_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "pc/machine.h"

namespace pc::detail {

namespace {

// Telnet (RFC 854) and its COM-PORT-OPTION (RFC 2217).
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_SGA = 3, OPT_COM_PORT = 44;
// Client commands; the server answers and notifies with the command + 100.
constexpr uint8_t CPO_SET_BAUDRATE = 1, CPO_SET_DATASIZE = 2, CPO_SET_PARITY = 3,
                  CPO_SET_STOPSIZE = 4, CPO_SET_CONTROL = 5, CPO_SET_LINESTATE_MASK = 10,
                  CPO_SET_MODEMSTATE_MASK = 11, CPO_PURGE_DATA = 12;
constexpr uint8_t CPO_SERVER = 100;
constexpr uint8_t CPO_NOTIFY_LINESTATE = 6, CPO_NOTIFY_MODEMSTATE = 7;
constexpr uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4,
                  PARITY_SPACE = 5;
constexpr uint8_t STOP_1 = 1, STOP_2 = 2, STOP_15 = 3;
constexpr uint8_t CONTROL_NO_FLOW = 1, CONTROL_BREAK_ON = 5, CONTROL_BREAK_OFF = 6,
                  CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9, CONTROL_RTS_ON = 11,
                  CONTROL_RTS_OFF = 12;
constexpr uint8_t PURGE_RX = 1, PURGE_TX = 2, PURGE_BOTH = 3;
// Line state bits that mean an error, as LSR has them.
constexpr uint8_t kLineErrors = uart::LSR_INT_ANY;
constexpr std::size_t kMaxSub = 64;  // a longer sub-negotiation is garbage and dropped
constexpr int kMaxSettling = 255;     // answers awaited of one kind (a server that never answers)

void Put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

// IAC SB COM-PORT-OPTION command value... IAC SE, with IAC in the value doubled.
void SendSub(std::vector<uint8_t>& out, uint8_t command, std::initializer_list<uint8_t> value) {
    Put(out, {IAC, SB, OPT_COM_PORT, command});
    for (uint8_t b : value) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    Put(out, {IAC, SE});
}

}  // namespace

bool IsLineUrl(const std::string& text) {
    return text.rfind("socket://", 0) == 0 || text.rfind("rfc2217://", 0) == 0;
}

bool ParseLineUrl(const std::string& text, NetAddress* out, std::string* error) {
    error->clear();
    if (!IsLineUrl(text)) return false;
    NetAddress a;
    a.kind = text[0] == 's' ? NetKind::Raw : NetKind::Rfc2217;
    std::string rest = text.substr(text.find("://") + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[') {  // [IPv6]:PORT
        std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = "falta el puerto en " + text +
                     " (forma: " + text.substr(0, text.find("://") + 3) + "HOST:PUERTO)";
            return true;
        }
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *error = "falta el puerto en " + text +
                     " (forma: " + text.substr(0, text.find("://") + 3) + "HOST:PUERTO)";
            return true;
        }
        a.host = rest.substr(0, colon);
    }
    a.port = rest.substr(colon + 1);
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
// The codec

void NetCodec::Start(std::vector<uint8_t>& out) {
    if (kind_ != NetKind::Rfc2217) return;
    Put(out, {IAC, WILL, OPT_COM_PORT, IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY});
    willBinary_ = doBinary_ = true;
    SendSub(out, CPO_SET_CONTROL, {CONTROL_NO_FLOW});
    SendSub(out, CPO_SET_LINESTATE_MASK, {kLineErrors});
    SendSub(out, CPO_SET_MODEMSTATE_MASK, {0xFF});
}

void NetCodec::Data(uint8_t byte, std::vector<uint8_t>& out) const {
    out.push_back(byte);
    if (byte == IAC && kind_ == NetKind::Rfc2217) out.push_back(IAC);
}

void NetCodec::Receive(const uint8_t* bytes, std::size_t n, RxQueue& rx,
                       std::vector<uint8_t>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (kind_ == NetKind::Raw) {
            rx.push_back(RxEntry{c, 0, false});
            continue;
        }
        switch (state_) {
        case State::Data:
            if (c == IAC) {
                state_ = State::Iac;
            } else {
                rx.push_back(RxEntry{c, pendingErrors_, false});
                pendingErrors_ = 0;
            }
            break;
        case State::Iac:
            if (c == IAC) {  // a doubled IAC: the data byte 0xFF
                rx.push_back(RxEntry{c, pendingErrors_, false});
                pendingErrors_ = 0;
                state_ = State::Data;
            } else if (c >= WILL && c <= DONT) {
                verb_ = c;
                state_ = State::Option;
            } else if (c == SB) {
                sub_.clear();
                subOverflow_ = false;
                state_ = State::Sub;
            } else {
                state_ = State::Data;  // NOP, GA, a stray SE and the like: nothing to do
            }
            break;
        case State::Option:
            Command(verb_, c, out);
            state_ = State::Data;
            break;
        case State::Sub:
            if (c == IAC) {
                state_ = State::SubIac;
            } else if (sub_.size() < kMaxSub) {
                sub_.push_back(c);
            } else {
                subOverflow_ = true;
            }
            break;
        case State::SubIac:
            if (c == IAC) {  // a doubled IAC inside the value
                if (sub_.size() < kMaxSub)
                    sub_.push_back(c);
                else
                    subOverflow_ = true;
                state_ = State::Sub;
            } else if (c == SE) {
                if (!subOverflow_) SubNegotiation(rx);
                state_ = State::Data;
            } else {
                state_ = State::Data;  // a broken sub-negotiation: dropped
            }
            break;
        }
    }
}

void NetCodec::Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    switch (verb) {
    case DO:  // the server asks us to use an option
        if (option == OPT_COM_PORT) {
            accepted_ = true;
        } else if (option == OPT_BINARY || option == OPT_SGA) {
            if (option == OPT_BINARY && willBinary_) break;
            if (option == OPT_BINARY) willBinary_ = true;
            Put(out, {IAC, WILL, option});
        } else {
            Put(out, {IAC, WONT, option});
        }
        break;
    case DONT:
        if (option == OPT_COM_PORT && !accepted_) refused_ = true;
        break;
    case WILL:  // the server offers an option: binary and no go-ahead, nothing else (no echo)
        if (option == OPT_BINARY || option == OPT_SGA) {
            if (option == OPT_BINARY && doBinary_) break;
            if (option == OPT_BINARY) doBinary_ = true;
            Put(out, {IAC, DO, option});
        } else if (option != OPT_COM_PORT) {
            Put(out, {IAC, DONT, option});
        }
        break;
    default:  // WONT
        break;
    }
}

void NetCodec::SubNegotiation(RxQueue& rx) {
    if (sub_.size() < 2 || sub_[0] != OPT_COM_PORT) return;
    uint8_t command = sub_[1];
    // The change is in force at the server from its answer on.
    if (command == CPO_SERVER + CPO_SET_BAUDRATE && settling_[kSpeed] > 0) --settling_[kSpeed];
    if (command == CPO_SERVER + CPO_SET_STOPSIZE && settling_[kFormat] > 0) --settling_[kFormat];
    if (command == CPO_SERVER + CPO_PURGE_DATA && sub_.size() >= 3 && (sub_[2] & PURGE_RX) &&
        settling_[kPurge] > 0)
        --settling_[kPurge];
    if (command == CPO_SERVER + CPO_NOTIFY_MODEMSTATE && sub_.size() >= 3) {
        msr_ = sub_[2] & (uart::MSR_CTS | uart::MSR_DSR | uart::MSR_RI | uart::MSR_DCD);
    } else if (command == CPO_SERVER + CPO_NOTIFY_LINESTATE && sub_.size() >= 3) {
        // Errors of characters received at the speed or format of before a change, or before a
        // purge: no character that follows is theirs.
        if (Settling()) return;
        uint8_t errors = sub_[2] & kLineErrors;
        if (errors & uart::LSR_BI) {
            // A break arrives as a NUL character with the break bit, as the UART shows it.
            rx.push_back(RxEntry{0, static_cast<uint8_t>(errors | pendingErrors_), false});
            pendingErrors_ = 0;
        } else {
            pendingErrors_ |= errors;  // they belong to the character that follows
        }
    } else if (command == CPO_SERVER + CPO_SET_BAUDRATE && sub_.size() >= 6) {
        serverBaud_ =
            (long{sub_[2]} << 24) | (long{sub_[3]} << 16) | (long{sub_[4]} << 8) | long{sub_[5]};
    }
}

void NetCodec::SetFormat(long bps, uint8_t lcr, std::vector<uint8_t>& out) {
    if (kind_ != NetKind::Rfc2217) return;  // a raw line keeps the server's own settings
    if (bps != lastBaud_) {
        uint32_t v = static_cast<uint32_t>(bps);
        SendSub(out, CPO_SET_BAUDRATE,
                {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        lastBaud_ = bps;
        Settle(kSpeed);
    }
    int format = lcr & (uart::LCR_WLEN_MASK | uart::LCR_STOP | uart::LCR_PARITY | uart::LCR_EPAR |
                        uart::LCR_SPAR);
    if (format == lastFormat_) return;
    lastFormat_ = format;
    int bits = 5 + (lcr & uart::LCR_WLEN_MASK);
    uint8_t parity = PARITY_NONE;
    if (lcr & uart::LCR_PARITY) {
        bool even = lcr & uart::LCR_EPAR;
        if (lcr & uart::LCR_SPAR)
            parity = even ? PARITY_SPACE : PARITY_MARK;
        else
            parity = even ? PARITY_EVEN : PARITY_ODD;
    }
    uint8_t stop = !(lcr & uart::LCR_STOP) ? STOP_1 : bits == 5 ? STOP_15 : STOP_2;
    SendSub(out, CPO_SET_DATASIZE, {static_cast<uint8_t>(bits)});
    SendSub(out, CPO_SET_PARITY, {parity});
    SendSub(out, CPO_SET_STOPSIZE, {stop});  // the last of the three: its answer ends the change
    Settle(kFormat);
}

void NetCodec::Settle(Change change) {
    pendingErrors_ = 0;
    if (settling_[change] < kMaxSettling) ++settling_[change];
}

bool NetCodec::Settling() const {
    for (int n : settling_)
        if (n > 0) return true;
    return false;
}

void NetCodec::SetBreak(bool on, std::vector<uint8_t>& out) {
    if (kind_ == NetKind::Rfc2217)
        SendSub(out, CPO_SET_CONTROL, {on ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF});
}

void NetCodec::SetModemLines(bool dtr, bool rts, std::vector<uint8_t>& out) {
    if (kind_ != NetKind::Rfc2217) return;
    SendSub(out, CPO_SET_CONTROL, {dtr ? CONTROL_DTR_ON : CONTROL_DTR_OFF});
    SendSub(out, CPO_SET_CONTROL, {rts ? CONTROL_RTS_ON : CONTROL_RTS_OFF});
}

void NetCodec::Purge(bool receive, bool transmit, std::vector<uint8_t>& out) {
    if (kind_ != NetKind::Rfc2217 || (!receive && !transmit)) return;
    SendSub(out, CPO_PURGE_DATA,
            {receive && transmit ? PURGE_BOTH
             : receive           ? PURGE_RX
                                 : PURGE_TX});
    if (receive) Settle(kPurge);
}

// ---------------------------------------------------------------------------------------------
// Connecting

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0) return false;
    }
    return true;
}

// A device server that loses power, or a NAT that forgets the connection, sends no reset: the
// connection would wait for ever. Idle, it is probed after a few seconds of quiet; probes or data
// left unacknowledged for longer than kUnansweredMs end it (an error that the line reports as a
// hang-up), so that a silent line is given up within about 15 s and opened again.
constexpr int kKeepIdleS = 4, kKeepIntervalS = 2, kKeepProbes = 3;
constexpr unsigned kUnansweredMs = 10000;

void KeepWatch(int fd) {
    int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, probes = kKeepProbes;
    unsigned unanswered = kUnansweredMs;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered, sizeof unanswered);
}

int ConnectOne(const addrinfo* ai, Clock::time_point deadline, int* err) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            *err = errno;
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int rc = poll(&p, 1, MsLeft(deadline));
        int soError = 0;
        socklen_t len = sizeof soError;
        if (rc <= 0) {
            *err = ETIMEDOUT;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            *err = soError != 0 ? soError : errno;
        }
        if (rc <= 0 || soError != 0) {
            close(fd);
            return -1;
        }
    }
    int one = 1;  // a command frame leaves at once, not when the next one fills a segment
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    KeepWatch(fd);
    return fd;
}

}  // namespace

void NetAckAtOnce(int fd) {
    int one = 1;  // the kernel clears it again by itself: set after every read
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

int NetConnect(const NetAddress& address, NetCodec& codec, RxQueue& rx, int timeoutMs,
               std::string* error) {
    const std::string where = address.host + ":" + address.port;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int gai = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
    if (gai != 0) {
        *error = "no se encuentra el servidor " + where + ": " + gai_strerror(gai);
        return -1;
    }
    int fd = -1, err = 0;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = ConnectOne(ai, deadline, &err);
    freeaddrinfo(list);
    if (fd < 0) {
        *error = "no se puede conectar con " + where + ": " + std::strerror(err);
        return -1;
    }
    if (address.kind == NetKind::Raw) return fd;

    // RFC 2217: the server must agree to COM-PORT-OPTION before the line is of any use.
    std::vector<uint8_t> out;
    codec.Start(out);
    while (!codec.accepted()) {
        if (!SendAll(fd, out, deadline)) {
            *error = "se cortó la conexión con " + where + " durante la negociación RFC 2217";
            close(fd);
            return -1;
        }
        out.clear();
        if (codec.refused()) {
            *error = "el servidor " + where +
                     " no acepta el control del puerto (RFC 2217, COM-PORT-OPTION)";
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, MsLeft(deadline));
        if (rc <= 0) {
            *error = "el servidor " + where + " no respondió a la negociación RFC 2217";
            close(fd);
            return -1;
        }
        uint8_t buffer[256];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            *error = "el servidor " + where + " cerró la conexión durante la negociación RFC 2217";
            close(fd);
            return -1;
        }
        if (n > 0) codec.Receive(buffer, static_cast<std::size_t>(n), rx, out);
    }
    if (!SendAll(fd, out, deadline)) {
        *error = "se cortó la conexión con " + where + " durante la negociación RFC 2217";
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace pc::detail
