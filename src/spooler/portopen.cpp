// Opening the line chosen with -p: a COM number, a device path or the built-in controller.
#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "portsel/portsel.h"
#include "spooler/spooler.h"

int OpenSpoolerPort(std::string* reason) {
    PortChoice choice;
    std::string error;
    if (ParsePortArgument(PortArgument.c_str(), &choice, &error) != 0 ||
        ApplyPortChoice(choice, &error) != 0) {
        *reason = error;
        return -1;
    }
    return OpenBoundPort(PortNumber, reason);
}

void CloseSpoolerPort(int handle) {
    CloseCommFiscal(handle);
}
