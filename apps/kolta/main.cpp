// kolta: the interactive tester of fiscal controllers.
#include "kolta/kolta.h"
#include "util/os.h"

// SIGTERM and the other ending signals end kolta through its exit path from the start.
OS_EXIT_SIGNALS_FROM_START();

int main(int argc, char* argv[]) {
    return KoltaMain(argc, argv);
}
