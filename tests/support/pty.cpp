/*
 * Opens both ends of a pseudo-terminal and moves bytes through the master. If a step of opening
 * fails, slave stays negative and ok() tells.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/wait.h"

Pty::Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    name = ptsname(master);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Pty::~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
}

void Pty::MakeSlaveRaw() const {
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    // Set after cfmakeraw, which clears PARMRK. Together they make a byte with a parity error read
    // as 0xFF, 0x00 and the byte.
    t.c_iflag |= INPCK | PARMRK;
    tcsetattr(slave, TCSANOW, &t);
}

bool Pty::Send(const std::string& bytes) const {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(master, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Pty::Receive(std::size_t count, int timeoutMs) const {
    std::string out;
    while (out.size() < count && ReadWithin(master, timeoutMs, &out)) {
    }
    return out;
}

termios Pty::MasterSettings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
}
