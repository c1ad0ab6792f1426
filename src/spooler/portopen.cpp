// Opening the line chosen with -p: a COM number, a device path or the built-in controller.
#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "pc/lines.h"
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
    // Reading the firmware's table opens the bound device now (the driver reads it only once,
    // so a port opened again after its device went away needs this): 0 when it cannot be.
    int handle = ReadBiosComBase(PortNumber - 1) != 0 ? OpenCommFiscal(PortNumber) : FISCAL_ERROR;
    if (handle < 0) *reason = PortFailureText(PortNumber);
    return handle;
}

void CloseSpoolerPort(int handle) {
    CloseCommFiscal(handle);
}
