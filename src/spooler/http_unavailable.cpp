// A build without HTTP mode (Windows, for now): -H is refused, saying why, as a usage error.
#include <cstdio>

#include "spooler/spooler.h"

const char* const HttpModeMissing =
    "El modo HTTP (-H) no esta en esta version para Windows: use -c, -f o -s";

void RunHttpMode() {
    printf("%s\n", HttpModeMissing);
    fflush(stdout);
    SpoolerExit(1);
}
