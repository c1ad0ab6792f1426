// The emulator behind a pseudo-terminal: the terminal pair, and the thread that serves its master
// side while hosts open and close the slave (the thread behind a TCP port is in tcp.cpp).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/line_io.h"
#include "sim/sim.h"
#include "util/baud.h"
#include "util/os.h"

namespace sim {

// ---- Pty ----

bool Pty::Open(long speed, std::string* error) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until it is granted and unlocked. The chain stops at the first
    // failure, and the message is built before Close() can change errno.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("no se puede crear un pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        *error = std::string("no se puede obtener el nombre del pseudo-terminal: ") +
                 std::strerror(errno);
        Close();
        return false;
    }
    slavePath = name;
    // Held open as long as the pair lives: a host that closes the slave is then not its last
    // holder, so the master sees no hang-up and the terminal keeps its settings.
    slaveKeep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep < 0) {
        *error = "no se puede abrir " + slavePath + ": " + std::strerror(errno);
        Close();
        return false;
    }
    struct termios t;
    if (tcgetattr(slaveKeep, &t) == 0) {
        // Raw mode, or the terminal would echo the controller's bytes back to it and translate
        // line ends.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        speed_t code = baud::CodeOf(speed);
        // B0 means "hang up" to a terminal, not a speed, so 9600 stands in for it.
        if (code == B0) code = B9600;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        tcsetattr(slaveKeep, TCSANOW, &t);
    }
    return true;
}

void Pty::Close() {
    if (slaveKeep >= 0) close(slaveKeep);
    if (master >= 0) close(master);
    // Back to -1, so that a second Close() does nothing.
    slaveKeep = master = -1;
}

// ---- Runner ----

bool Runner::Start(const Options& options, std::string* error) {
    if (!Prepare(options, error)) return false;
    if (!pty_.Open(options.speed, error)) {
        // No thread runs yet; this releases what Prepare() made.
        Stop();
        return false;
    }
    where_ = pty_.slavePath;
    thread_ = os::StartWorker([this] {
        std::string e;
        // The thread uses pty_, stop_ and emulator_ through this, which is why Stop() joins it
        // before it lets go of them.
        if (emulator_->Run(pty_.master, stop_->source(), &e) < 0) threadError_ = e;
    });
    return true;
}

}  // namespace sim
