// Where the system has its own service units (systemd: packaging/systemd), the spooler's service
// options are Windows' only: refused as unknown options are, saying so.
#include <cstdio>
#include <cstring>

#include "spooler/service.h"
#include "spooler/spooler.h"

int ServiceCommand(int argc, char* argv[]) {
    if (argc < 2) return -1;
    for (const char* option : {"--install-service", "--remove-service", "--run-service"}) {
        if (strcmp(argv[1], option) == 0) {
            printf("%s es una opcion de Windows: aqui el servicio es spooler@ de systemd\n",
                   option);
            PrintUsage(argv[0]);
        }
    }
    return -1;
}
