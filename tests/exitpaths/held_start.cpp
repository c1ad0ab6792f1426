// Preloaded into a program (LD_PRELOAD), holds it in the middle of its start-up: among the
// libraries' constructors, where the real ones take their time too (OpenSSL reads its
// configuration there), after the loader and before main. HELD_START=READY,GO names two
// descriptors: a byte is written to READY once the program is held, and it goes on when a byte
// can be read from GO.
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void HoldTheStart() {
    const char* fds = std::getenv("HELD_START");
    if (fds == nullptr) return;
    char* comma = nullptr;
    int ready = static_cast<int>(std::strtol(fds, &comma, 10));
    if (comma == nullptr || *comma != ',') return;
    int go = static_cast<int>(std::strtol(comma + 1, nullptr, 10));
    char byte = 'h';
    if (write(ready, &byte, 1) == 1) {
        while (read(go, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    close(ready);
    close(go);
}

}  // namespace
