// kolta: the interactive tester of fiscal controllers.
#include "kolta/kolta.h"

int main(int argc, char* argv[]) {
    return KoltaMain(argc, argv);
}
