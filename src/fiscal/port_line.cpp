// The questions the programs ask about the line behind a port handle (fiscal/port.h), answered
// from the host line its COM number is bound to. A library of its own beside the port layer's
// byte I/O, so that where a scripted port stands in for port.cpp (the programs' unit tests, the
// fuzz targets) these questions still go to the real lines, which have nothing gone to report.
#include <algorithm>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "pc/lines.h"
#include "util/os.h"

namespace {

bool InRange(int handle) {
    return handle >= 0 && handle < FISCAL_PORTS;
}

}  // namespace

bool PortGone(int handle, std::string* why) {
    if (!InRange(handle) || !pc::ComHungUp(handle + 1)) return false;
    if (why != nullptr) *why = pc::ComHangUpReason(handle + 1);
    return true;
}

bool PortCheckGone(int handle, std::string* why) {
    if (!InRange(handle) || !pc::ComCheckHangUp(handle + 1)) return false;
    if (why != nullptr) *why = pc::ComHangUpReason(handle + 1);
    return true;
}

std::string PortDevice(int handle) {
    return InRange(handle) ? pc::ComDevice(handle + 1) : std::string();
}

bool PortIsNetworked(int handle) {
    return InRange(handle) && pc::ComIsNetworked(handle + 1);
}

bool PortCanSetSpeed(int handle) {
    return !InRange(handle) || pc::ComCanSetSpeed(handle + 1);
}

bool PortSilent(int handle, uint32_t since, uint32_t* ticks) {
    if (!PortIsNetworked(handle)) return false;
    uint32_t now = os::TickCount();
    uint32_t quiet = std::min(now - pc::ComLastHeard(handle + 1), now - since);
    if (ticks != nullptr) *ticks = quiet;
    return quiet >= PORT_SILENT_TICKS;
}
