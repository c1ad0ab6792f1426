// spooler: sends fiscal commands to a controller without an operator.
#include "spooler/spooler.h"
#include "util/os.h"

// SIGTERM and the other ending signals end the spooler through its exit path from the start.
OS_EXIT_SIGNALS_FROM_START();

int main(int argc, char* argv[]) {
    return SpoolerMain(argc, argv);
}
