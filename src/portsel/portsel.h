// The -p argument of both programs: a COM number 1..4 (COM n is /dev/ttyS(n-1)), a device path
// (an argument containing "/", bound to COM1), or "sim" / "sim:FAMILY" (COM1 on the built-in
// controller emulator; FAMILY one of 829, mx7, lk50, n740).
#pragma once
#include <string>

struct PortChoice {
    int com = 0;              // the COM number the program uses (leading decimal value, or 1)
    std::string device;       // device path when one was given
    bool sim = false;
    std::string family;       // emulator family when sim
};

// Parses arg. Returns 0, or -1 with *error set (for example an unknown emulator family).
int ParsePortArgument(const char* arg, PortChoice* out, std::string* error);
// Binds the chosen line to its COM number (starting the built-in emulator for sim) and leaves
// the other COM numbers unbound, so that no other device is touched. 0, or -1 with *error set.
int ApplyPortChoice(const PortChoice& choice, std::string* error);
// After the port could not be opened: one line naming the device and the system's reason.
std::string PortFailureText(int com);
