// spooler: sends fiscal commands to a controller without an operator.
#include "spooler/spooler.h"

int main(int argc, char* argv[]) {
    return SpoolerMain(argc, argv);
}
