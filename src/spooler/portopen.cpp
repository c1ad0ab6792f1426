// Opening the line chosen with -p: a COM number, a device path or the built-in controller.
#include "fiscal/fiscal.h"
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
    int handle = OpenCommFiscal(PortNumber);
    if (handle < 0) *reason = PortFailureText(PortNumber);
    return handle;
}
