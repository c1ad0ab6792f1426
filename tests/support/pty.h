// A pseudo-terminal pair: the slave plays a serial device (bound to a COM number, or opened by
// its name), the test plays the far end on the master.
#pragma once
#include <termios.h>

#include <cstddef>
#include <string>

struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;  // the slave's path

    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }

    // The slave raw, line errors marked, as the emulated UART keeps its line.
    void MakeSlaveRaw() const;
    // Writes all of bytes to the master; false when the master refused some.
    bool Send(const std::string& bytes) const;
    // Reads from the master until count bytes came or nothing came for timeoutMs.
    std::string Receive(std::size_t count, int timeoutMs = 1000) const;
    termios MasterSettings() const;
};
