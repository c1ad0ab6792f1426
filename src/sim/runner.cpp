// The emulator on a thread of its own: what its two places (a pseudo-terminal, pty.cpp; a TCP
// port, tcp_posix.cpp or tcp_windows.cpp) share.
#include "sim/line_io.h"
#include "sim/sim.h"

namespace sim {

// ---- Runner ----

Runner::~Runner() {
    Stop();
}

bool Runner::Prepare(const Options& options, std::string* error) {
    Stop();
    stop_ = std::make_unique<WakeSignal>();
    if (!stop_->ok()) {
        *error = "no se puede crear la señal de parada del emulador";
        stop_.reset();
        return false;
    }
    emulator_ = std::make_unique<Emulator>(options);
    if (!emulator_->Prepare(error)) {
        Stop();
        return false;
    }
    threadError_.clear();
    return true;
}

void Runner::Stop() {
    if (thread_.joinable()) {
        stop_->Raise();
        thread_.join();
    }
    stop_.reset();
    pty_.Close();
    CloseListener();
    where_.clear();
    emulator_.reset();
}

}  // namespace sim
