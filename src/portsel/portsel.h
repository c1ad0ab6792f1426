// The -p argument of both programs: a COM number 1..4 (COM n is /dev/ttyS(n-1), on Windows
// \\.\COMn), a device path (an argument containing "/", on Windows also a port's name such as
// COM12 or \\.\COM12, bound to COM1), a device server on the network bound to COM1
// ("socket://HOST:PORT" raw TCP, "rfc2217://HOST:PORT" with the port's settings carried by
// RFC 2217), or "sim" / "sim:FAMILY" (COM1 on the built-in controller emulator; FAMILY one of
// 829, mx7, lk50, n740).
#pragma once
#include <string>

struct PortChoice {
    // The COM number the program uses: 1..4; 1 for a device path or sim; 0 when the argument
    // holds no number (or 0); otherwise a number outside 1..4: its value when it fits 16 bits,
    // else -1 (never wrapped into 1..4). `number` names it as typed.
    int com = 0;
    std::string number;  // the leading number as typed (sign and digits), for messages
    std::string device;  // device path or network line when one was given
    bool sim = false;
    std::string family;  // emulator family when sim
};

// Parses arg: the one parser of -p for every program. Returns 0, or -1 with *error set (an
// unknown emulator family, a malformed or unknown network line). A COM number outside 1..4 is not refused here (the programs say so
// in their own words); PortNumberText names it as typed.
int ParsePortArgument(const char* arg, PortChoice* out, std::string* error);
// True when the choice names a usable COM (1..4, a device or sim).
bool PortInRange(const PortChoice& choice);
// "COM<number as typed>: no existe (COM1 a COM4)" for a number outside 1..4.
std::string PortOutOfRangeText(const PortChoice& choice);
// Binds the chosen line to its COM number (starting the built-in emulator for sim) and leaves
// the other COM numbers unbound, so that no other device is touched. 0, or -1 with *error set
// (a COM number outside 1..4 is refused here, named as typed).
int ApplyPortChoice(const PortChoice& choice, std::string* error);
// After the port could not be opened: one line naming the device and the system's reason.
std::string PortFailureText(int com);
// When the device of an open COM has gone away (unplugged, its other end closed): one line
// naming it; empty while it is there.
std::string PortGoneText(int com);
// On a raw network line (socket://) the speed is the device server's own setting: a speed search
// or change cannot reach it. For such a device, the refusal of what (the option or key asked
// for): why, and what to use instead; empty for every other line.
std::string FixedSpeedText(const std::string& device, const std::string& what);
