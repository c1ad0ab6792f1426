// A host line as the emulated machine drives it: the small interface every kind of line
// implements (a tty, a device server on the network, a Windows COM port; a TLS connection would
// be one more), the queues the machine keeps for each line, and the table of kinds. The machine
// (line.cpp) never asks which kind a line is: it reads, writes, hands over the UART's settings
// and waits through this interface alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/wait.h"

namespace pc::detail {

// A received character with the LSR error bits it arrived with (uart::LSR_INT_ANY).
struct RxEntry {
    uint8_t data = 0;
    uint8_t errors = 0;
    bool shown = false;  // its errors were already reported by an LSR read
};

// Received characters waiting for room in the FIFO: a queue whose storage is kept between
// uses, so that the steady traffic of a line allocates nothing.
class RxQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    const RxEntry& front() const { return items_[head_]; }
    void push_back(const RxEntry& e) {
        if (head_ >= kCompactAt && head_ * 2 >= items_.size()) {  // the taken part goes
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        items_.push_back(e);
    }
    void pop_front() {
        if (++head_ == items_.size()) clear();
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }

private:
    static constexpr std::size_t kCompactAt = 1024;
    std::vector<RxEntry> items_;
    std::size_t head_ = 0;
};

// What a line has still to send, in order: the program's bytes and what a backend adds to the
// stream (telnet commands). Drain() hands it to the device now: a setting that acts beside the
// stream (a tty's termios) must find what was written before gone, at the old settings.
class Outbox {
public:
    explicit Outbox(std::vector<uint8_t>& queued) : bytes(queued) {}
    std::vector<uint8_t>& bytes;
    virtual void Drain() = 0;

protected:
    ~Outbox() = default;
};

// What a COM number is bound to: a device path or a network line, or (on POSIX) a descriptor the
// caller holds (never opened, locked or closed here).
struct Binding {
    std::string path;  // for a descriptor, "descriptor N"
    bool byFd = false;
    int fd = -1;
};

// One open line. The destructor gives the device back as it was found and closes it.
class LineBackend {
public:
    virtual ~LineBackend() = default;

    // What one read brought.
    struct Input {
        enum Kind { kData, kNothing, kEnd, kFailed } kind = kNothing;
        int error = 0;  // kFailed: the system's reason
        bool more =
            false;  // kData: the device may hold more at once (a full read, a part-sequence)
    };
    // Takes what the device has (one read), decoded into characters with their line errors;
    // what the device's protocol answers at once goes to out.
    virtual Input Read(RxQueue& rx, Outbox& out) = 0;
    // Writes from bytes: the count taken (0: none now, try again), or -1 with *error when the
    // device refuses for good.
    virtual long Write(const uint8_t* bytes, std::size_t n, int* error) = 0;
    // A byte the program wrote, as the line carries it.
    virtual void Encode(uint8_t byte, std::vector<uint8_t>& out) const { out.push_back(byte); }

    // The UART's settings: its divisor and LCR (speed, word length, stop bits, parity), break, and
    // MCR's DTR and RTS. SetFormat is false when the line has no such setting (it is asked again
    // at the next change).
    virtual bool SetFormat(uint16_t divisor, uint8_t lcr, Outbox& out) = 0;
    virtual void SetBreak(bool on, Outbox& out) = 0;
    virtual void SetModemLines(bool dtr, bool rts, Outbox& out) = 0;
    // The FIFO resets: what the device holds for either direction is dropped as well.
    virtual void Purge(bool receive, bool transmit, Outbox& out) = 0;
    // MSR's CTS, DSR, RI and DCD as the device shows them now; false when it shows none.
    virtual bool ModemStatus(uint8_t* msr) = 0;

    // A look at the device that takes nothing from it: true when it has hung up, *error the
    // system's reason (0 for an orderly end).
    virtual bool LooksHungUp(int* error) = 0;
    // A hang-up with that reason in words for the log.
    virtual std::string DescribeHangUp(int error) const = 0;

    // The wait: PrepareWait adds what the platform's wait needs of this line (for input, for room
    // to write) to set; after the wait, Woke tells what of it came.
    struct Woken {
        bool activity = false;  // input, a hang-up or an error: a read will tell which
        bool hungUp = false;    // the device hung up with nothing left to read
        int error = 0;          // the system's reason for that
    };
    virtual void PrepareWait(WaitSet& set, bool input, bool output) = 0;
    virtual Woken Woke(const WaitSet& set) = 0;
};

// How long connecting to a line may take, for the kinds that connect.
struct LineSettings {
    int connectMs = 5000;
};

// A kind of line: which bindings it serves, and how it opens one. open returns null with *error
// set (what, why, and a hint where there is one); characters the device sent while it opened go
// to rx, and *msr receives its modem lines as MSR status bits.
struct LineKind {
    bool (*serves)(const Binding& binding);
    std::unique_ptr<LineBackend> (*open)(const Binding& binding, const LineSettings& settings,
                                         RxQueue& rx, uint8_t* msr, std::string* error);
};

// "No se puede abrir WHAT: REASON." and the hint, if there is one: how a line that did not open is
// named, whatever its kind.
std::string CannotOpen(const std::string& what, const std::string& reason, const char* hint = "");

// The kinds, each in its own file: tty_line.cpp, net_line.cpp, win_com_line.cpp. kLocalLine is
// the host's own serial ports: a tty on POSIX (kTtyLine), a COM port on Windows.
extern const LineKind kTtyLine;
extern const LineKind kNetLine;
extern const LineKind kLocalLine;

}  // namespace pc::detail
