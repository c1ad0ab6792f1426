// The emulator's line side: its frame parser and everything behind it, fed the host's bytes as
// they come (frames good and bad, both framings, control bytes, noise) over a socket pair. The
// emulator serves until the host's side is shut, then the run ends.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/sim.h"

namespace {

const sim::Family kFamilies[] = {sim::Family::F829, sim::Family::MX7, sim::Family::LK50,
                                 sim::Family::N740};

int stopPipe[2] = {-1, -1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (pipe2(stopPipe, O_CLOEXEC) != 0) std::abort();  // never written: the run ends at EOF
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16384) return 0;
    sim::Options options;
    options.family = kFamilies[data[0] & 3];
    options.factoryFresh = (data[0] & 4) != 0;
    options.zeroDelay = true;
    options.seed = data[1];
    options.randomPercent = (data[0] & 8) ? 20 : 0;
    sim::Emulator emulator(options);
    std::string error;
    if (!emulator.Prepare(&error)) std::abort();

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    // The whole input is waiting before the emulator starts; the answers stay in the host's
    // receive buffer, which is larger than any answer traffic of one input.
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    const uint8_t* p = data + 2;
    size_t left = size - 2;
    while (left > 0) {
        ssize_t n = write(sv[0], p, left);
        if (n <= 0) std::abort();
        p += n;
        left -= static_cast<size_t>(n);
    }
    shutdown(sv[0], SHUT_WR);
    int r = emulator.Run(sv[1], stopPipe[0], &error);
    if (r != 0 && r != -1) std::abort();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
