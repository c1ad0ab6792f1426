// Reconnection to a device that went away: its loss noticed (hung up, or a network line silent
// for too long), said once, and the same path opened again with the port's speed and sequence
// number.
#include "spooler/reconnect.h"

#include <algorithm>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "portsel/portsel.h"
#include "spooler/spooler.h"
#include "util/os.h"

// Why the device of the open port is gone: its line hung up (a tty that reports EIO or POLLHUP,
// unplugged or its other side closed; a connection the server closed, reset or that timed out);
// empty while it is there.
std::string Reconnection::GoneReason() {
    std::string why;
    return PortHandle >= 0 && PortGone(PortHandle, &why) ? why : "";
}

// A network line from which nothing at all came (not a byte, not a telnet command) during an
// exchange that used all its retries: a device server that lost power, or a NAT that forgot the
// connection, leaves it open and silent without a word. Three byte time-outs of quiet are
// enough; then the connection is taken for lost and opened anew. Empty otherwise, and on ttys,
// whose controller may simply be off.
std::string Reconnection::SilentReason(uint32_t exchangeStarted) {
    uint32_t quiet = 0;
    if (PortHandle < 0 || !PortSilent(PortHandle, exchangeStarted, &quiet)) return "";
    return "no llegó nada por la conexión en " + std::to_string(quiet * 55 / 1000) +
           " s: se cierra y se abre de nuevo";
}

// Closes the port and opens the same path again after firstMs, then every second (a network
// line with a back-off of 1, 2, 4, 8 s), blocking between tries; a terminating signal ends the
// program meanwhile. The port gets its speed again and keeps its sequence number, so that the
// command in flight goes out again as the same frame and the controller does not execute it
// twice. The device is let go at once, not after the first pause: an adapter plugged in again
// meanwhile then finds its old name free.
void Reconnection::Reopen(long firstMs) {
    const int handle = PortHandle;
    CloseSpoolerPort(handle);
    PortHandle = -1;
    long delay = firstMs;
    const long longest = PortIsNetworked(handle) ? 8000 : 1000;
    for (;;) {
        PauseMs(delay);  // a terminating signal ends the program here
        std::string reason;
        if (ReopenPort(handle, RequestedBaud, /*keepSequence=*/true, &reason) >= 0) break;
        delay = std::clamp(delay * 2, 1000L, longest);
    }
    PortHandle = handle;
}

// Once the device has gone: the loss logged once, the port opened again (blocking until it is
// back), the return logged once.
void Reconnection::Reconnect(const std::string& why) {
    std::string device = PortDevice(PortHandle);
    // HTTP mode refuses new jobs meanwhile, and its status says why: in force before the log
    // says it, so that whoever reads the log finds the status saying it too.
    std::string gone = "se perdió el dispositivo " + device + ": " + why;
    observer_.LineState(true, gone);
    LogMessage(1, "Comunicación interrumpida: se perdió el dispositivo %s: %s", device.c_str(),
               why.c_str());
    Reopen(1000);  // a device that just went: it takes a moment to come back
    observer_.LineState(false, "");
    LogMessage(1, "Dispositivo %s disponible nuevamente", device.c_str());
}

void Reconnection::CheckIdle() {
    std::string why;
    if (PortHandle >= 0 && PortCheckGone(PortHandle, &why)) Reconnect(why);
}
