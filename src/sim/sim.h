// The controller emulator: the controller's half of the line protocol (frames, acknowledgements,
// keep-alive bytes, line speed) over a pseudo-terminal master or any byte fd, in front of a fiscal
// model good enough for a day at a shop counter (controller.h). Used by the fiscalsim program and,
// on a thread of its own, by the programs' built-in controller (-p sim).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/line_io.h"
#include "util/fileio.h"
#include "util/os.h"

namespace sim {

// The four families: the first family's series "829" and "MX7/830" (old framing only, no version
// query), and the two models of the second family, which answer 7Fh and speak the new framing.
enum class Family { F829, MX7, LK50, N740 };

bool ParseFamily(const std::string& name, Family* out);  // "829", "mx7", "lk50", "n740" (any case)
const char* FamilyName(Family family);                   // the short names above
const char* FamilyModelText(Family family);  // "829", "MX7/830", "QTR/LK-50V", "QTR/N-740V"
inline constexpr Family kDefaultFamily = Family::LK50;

// Printer conditions: bits of the printer status word.
inline constexpr uint16_t kPrinterMechanical = 0x0004;
inline constexpr uint16_t kPrinterOffline = 0x0008;
inline constexpr uint16_t kPrinterJournalOut = 0x0010;
inline constexpr uint16_t kPrinterReceiptOut = 0x0020;
inline constexpr uint16_t kPrinterSlipOpen = 0x0100;
inline constexpr uint16_t kPrinterPaperOut = kPrinterJournalOut | kPrinterReceiptOut;

// Faults of the line, each met once by the command it is scheduled for.
enum class FaultKind {
    BadChecksum,    // the answer goes out with a damaged checksum (an intact copy follows a NAK)
    LostAck,        // the command is executed and answered, but its ACK never leaves
    LostAnswer,     // the command is acknowledged and executed, its answer never leaves
    WrongSequence,  // the answer carries another sequence number
    StrayBytes,     // value bytes of noise go out before the answer
    Dc2Storm,       // value DC2 bytes go out before the answer
    Silence,        // the frame is ignored altogether (no ACK, not executed)
    PaperOut,       // printer conditions from this command on, for value ms (0: until cleared)
    Offline,
    Mechanical,
    SlipOpen,
    Refusal,  // the command is refused, not executed: fiscal status "field data not valid"
};

struct Fault {
    FaultKind kind;
    int command = 1;  // the command it is met by, counting the commands executed from 1
    int value = 0;    // count of bytes, or duration in ms; 0 takes the kind's default
};

// One fault description as fiscalsim takes it: KIND@N[:VALUE], KIND one of checksum, sinack,
// sinrespuesta, secuencia, basura, dc2, silencio, sinpapel, offline, mecanico, tapa, rechazo.
bool ParseFault(const std::string& text, Fault* out, std::string* error);
// Random faults as fiscalsim takes them: SEED:PERCENT, PERCENT from 0 to 100.
bool ParseRandomFaults(const std::string& text, uint32_t* seed, int* percent, std::string* error);

struct Options {
    Family family = kDefaultFamily;
    long speed = 9600;       // the controller's own line speed
    bool zeroDelay = false;  // no pacing and no printing time: for fast tests
    bool paceInput = false;  // take the host's bytes at the line's pace too
    int lineMs = 25;         // printing time of one paper line (not in zero-delay mode)
    int closingMs = 2500;    // extra time of a daily closing (not in zero-delay mode)
    int keepAliveMs = 500;   // interval of DC2 while busy and DC4 while without paper
    int frameGapMs = 1000;   // a frame silent for this long is dropped
    std::vector<Fault> faults;
    uint32_t seed = 0;  // random faults: seed and chance in percent per command
    int randomPercent = 0;
    std::string paperPath;      // where printed text goes (UTF-8, 40 columns); empty: nowhere
    std::string statePath;      // counters kept across runs; empty: none
    bool factoryFresh = false;  // start with an unformatted, uninitialised fiscal memory
    // A readable line for every frame and control byte in both directions (called on the
    // emulator's own thread).
    std::function<void(const std::string&)> trace;
};

class Server;

// How the line's bytes travel on a socket: as they are, or inside telnet with the COM port
// option, through which the host sets the line as on a serial device server.
enum class Wire { Bytes, Rfc2217 };

// The emulator serving one line. Run() blocks (in the platform's wait) until stop is ready.
class Emulator {
public:
    explicit Emulator(const Options& options);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Loads the state file, if one is named. false with *error set when it cannot be read.
    bool Prepare(std::string* error);
    // Serves line (a pty master, one end of a socket pair, a TCP connection: a descriptor on
    // POSIX, a socket on Windows) until stop is ready (a readable descriptor, a signalled event),
    // or until the peer of a line that is no terminal closes it. Each call starts a clean line (no
    // partial frame, no bytes waiting); the controller's state carries over. Returns 0, or -1
    // with *error set.
    int Run(os::Waitable line, os::Waitable stop, std::string* error, Wire wire = Wire::Bytes);

    // Thread-safe: printer conditions (bits above) set or cleared while the emulator runs.
    void SetPrinterConditions(uint16_t bits);
    uint16_t PrinterConditions() const;
    // Thread-safe counters for tests and reports.
    int CommandsExecuted() const;
    long Speed() const;

private:
    std::unique_ptr<Server> server_;
};

// A pseudo-terminal for the emulator: the master for the emulator, the slave for a host. The
// emulator keeps a slave descriptor of its own so that the master never hangs up between hosts.
// Windows has none: Open fails there, saying so.
struct Pty {
    int master = -1;
    int slaveKeep = -1;
    std::string slavePath;
    bool Open(long speed, std::string* error);
    void Close();
};

// A TCP address to listen on, as fiscalsim takes it: [ADDRESS:]PORT, ADDRESS a numeric IPv4
// address or an IPv6 one in brackets (127.0.0.1 when left out), PORT 0 to 65535 (0: the system
// picks a free one).
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::string port;
    Wire wire = Wire::Bytes;
};
bool ParseListenAddress(const std::string& text, Wire wire, ListenAddress* out, std::string* error);

// The emulator on a thread of its own behind a pseudo-terminal, or behind a TCP port where it
// serves one host at a time and the next once the previous has closed. Stop() (also run by the
// destructor) stops and joins the thread. On Windows, which has no pseudo-terminals, Start puts
// it behind a TCP port of the loopback address (RFC 2217, so that the host's speed reaches it).
class Runner {
public:
    Runner() = default;
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    bool Start(const Options& options, std::string* error);
    bool Listen(const Options& options, const ListenAddress& address, std::string* error);
    void Stop();
    const std::string& SlavePath() const { return pty_.slavePath; }
    // Where a host finds the emulator: the slave's path, or "socket://HOST:PORT" or
    // "rfc2217://HOST:PORT" with the port actually listened on.
    const std::string& Where() const { return where_; }
    Emulator* emulator() { return emulator_.get(); }
    // The error that ended the thread, if any (read after Stop()).
    const std::string& ThreadError() const { return threadError_; }

private:
    Pty pty_;
    std::intptr_t listener_ = -1;  // the listening socket
    std::string where_;
    std::unique_ptr<WakeSignal> stop_;
    std::unique_ptr<Emulator> emulator_;
    std::thread thread_;
    std::string threadError_;

    bool Prepare(const Options& options, std::string* error);
    void Serve(const Options& options, Wire wire);
    void CloseListener();
};

}  // namespace sim
