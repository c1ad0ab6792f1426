// Figures for the port layer over the emulated UART on a pseudo-terminal:
//  1. processor time spent while waiting 10 s for a silent line (goal: under 1% of wall time);
//  2. time of one "*" exchange with a controller that answers at once, beside the bare cost of
//     writing and reading the same bytes on the same tty (goal: overhead within 10%); also the
//     processor time of the program's own thread for each, which a loaded machine disturbs less;
//  3. the same exchange over rfc2217:// through a real ser2net in front of the same pty, beside
//     the exchange over the pty itself: the cost of the two hops, with no line time to hide it
//     (skipped without /usr/sbin/ser2net; commands per second over the network, against a paced
//     line, are in the spooler's benchmark).
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "pc/lines.h"
#include "support/frame.h"
#include "support/pty.h"
#include "support/ser2net.h"
#include "util/os.h"

void FISdebug(int, const char*, ...) {}

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

const std::string kAnswerText =
    "*\x1c"
    "0080\x1c"
    "0600";
std::atomic<long> g_controllerReads{0};

// A controller that answers every command at once: ACK and the answer in one write, then it
// takes the host's ACK.
void Controller(int master, std::atomic<bool>* stop) {
    std::string in;
    while (!*stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        ++g_controllerReads;
        in.append(buffer, static_cast<std::size_t>(n));
        for (;;) {
            std::size_t stx = in.find('\x02');
            if (stx == std::string::npos) {
                in.clear();
                break;
            }
            std::size_t etx = in.find('\x03', stx);
            if (etx == std::string::npos || in.size() < etx + 5) {
                in.erase(0, stx);
                break;
            }
            std::string reply = "\x06" + FiscalFrame(in[stx + 1], kAnswerText);
            in.erase(0, etx + 5);
            ssize_t w = write(master, reply.data(), reply.size());
            (void)w;
        }
    }
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Exchanges per block over the line bound to COM1 now: the time of one, or a negative value when
// the line would not open.
double LibraryBlock(int perBlock, int* failures) {
    if (ReadBiosComBase(0) == 0 || OpenCommFiscal(1) != 0) return -1;
    auto t0 = Clock::now();
    for (int i = 0; i < perBlock; ++i)
        *failures += MandaPaqueteFiscal(0, "*", nullptr, nullptr, nullptr) != 0;
    double each = std::chrono::duration<double>(Clock::now() - t0).count() / perBlock;
    CloseCommFiscal(0);
    pc::ReleaseLines();
    return each;
}

// 3. The exchange over RFC 2217 through ser2net beside the same over the pty, in alternating blocks.
int NetworkRow(int blocks, int perBlock) {
    if (!Ser2net::Installed()) {
        std::printf("rfc2217:// through ser2net: skipped (%s not installed)\n", Ser2net::kProgram);
        return 0;
    }
    Pty pty;
    pty.MakeSlaveRaw();
    std::atomic<bool> stop{false};
    std::thread controller(Controller, pty.master, &stop);
    Ser2net server;
    std::string error;
    if (!server.Start(pty.name, &error)) {
        std::fprintf(stderr, "ser2net: %s\n", error.c_str());
        stop = true;
        controller.join();
        return 1;
    }
    std::vector<double> local, network;
    int failures = 0;
    for (int block = -1; block < blocks; ++block) {  // block -1 warms up
        pc::BindComFd(1, pty.slave);
        double overPty = LibraryBlock(perBlock, &failures);
        pc::BindComDevice(1, server.Rfc2217Url());
        double overNet = LibraryBlock(perBlock, &failures);
        poll(nullptr, 0, 100);  // ser2net lets go of the device after the connection ends
        if (overPty < 0 || overNet < 0) {
            std::fprintf(stderr, "no se pudo abrir el puerto: %s\n", pc::ComOpenError(1).c_str());
            failures = -1;
            break;
        }
        if (block >= 0) {
            local.push_back(overPty);
            network.push_back(overNet);
        }
    }
    server.Stop();
    stop = true;
    controller.join();
    if (failures < 0) return 1;
    double lib = Median(local), net = Median(network);
    std::printf(
        "\"*\" exchange over the pty: %.1f us; over rfc2217:// through ser2net on the same pty: "
        "%.1f us "
        "(%+.1f%%; medians of %d blocks of %d; %d failures)\n",
        lib * 1e6, net * 1e6, 100.0 * (net - lib) / lib, blocks, perBlock, failures);
    return 0;
}

// The same bytes by hand: write the frame, read ACK and answer, write ACK.
void BareExchange(int fd, const std::string& frame, std::size_t replySize) {
    ssize_t w = write(fd, frame.data(), frame.size());
    std::size_t got = 0;
    char buffer[256];
    while (got < replySize) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2000);
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
    }
    w = write(fd, "\x06", 1);
    (void)w;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Waiting for a silent line (-x skips it).
    if (!(argc > 1 && std::string(argv[1]) == "-x")) {
        Pty pty;
        pty.MakeSlaveRaw();
        pc::BindComFd(1, pty.slave);
        for (int com = 2; com <= 4; ++com) pc::UnbindCom(com);
        if (OpenCommFiscal(1) != 0) {
            std::fprintf(stderr, "no se pudo abrir el puerto: %s\n", pc::ComOpenError(1).c_str());
            return 1;
        }
        double cpu0 = CpuSeconds();
        auto t0 = Clock::now();
        int waits = 0;
        while (Clock::now() - t0 < std::chrono::seconds(10)) {
            GetByteTimed(0);
            ++waits;
        }
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        double cpu = CpuSeconds() - cpu0;
        std::printf(
            "silent line: %d byte waits of 40 ticks, wall %.2f s, processor %.4f s (%.3f%% of "
            "wall)\n",
            waits, wall, cpu, 100.0 * cpu / wall);
        CloseCommFiscal(0);
        pc::ReleaseLines();
    }

    // 2. One "*" exchange against the bare cost of the same bytes, in alternating blocks on the
    // same tty and the same controller, so that both meet the same machine load.
    const int kBlocks = 40, kPerBlock = 50;
    Pty pty;
    pty.MakeSlaveRaw();
    std::atomic<bool> stop{false};
    std::thread controller(Controller, pty.master, &stop);
    pc::BindComFd(1, pty.slave);
    const std::string frame = FiscalFrame(' ', "*");
    const std::size_t replySize = 1 + FiscalFrame(' ', kAnswerText).size();
    std::vector<double> library, bare, libraryCpu, bareCpu;
    long libraryReads = 0, bareReads = 0;
    int failures = 0;
    for (int block = -1; block < kBlocks; ++block) {  // block -1 warms up
        if (ReadBiosComBase(0) == 0 || OpenCommFiscal(1) != 0) return 1;
        long reads0 = g_controllerReads;
        double cpu0 = ThreadCpuSeconds();
        auto t0 = Clock::now();
        for (int i = 0; i < kPerBlock; ++i)
            failures += MandaPaqueteFiscal(0, "*", nullptr, nullptr, nullptr) != 0;
        double perExchange = std::chrono::duration<double>(Clock::now() - t0).count() / kPerBlock;
        double cpuExchange = (ThreadCpuSeconds() - cpu0) / kPerBlock;
        CloseCommFiscal(0);
        pc::ReleaseLines();  // the tty back to its own settings for the bare block
        long reads1 = g_controllerReads;
        cpu0 = ThreadCpuSeconds();
        t0 = Clock::now();
        for (int i = 0; i < kPerBlock; ++i) BareExchange(pty.slave, frame, replySize);
        double perBare = std::chrono::duration<double>(Clock::now() - t0).count() / kPerBlock;
        double cpuBare = (ThreadCpuSeconds() - cpu0) / kPerBlock;
        if (block >= 0) {
            libraryReads += reads1 - reads0;
            bareReads += g_controllerReads - reads1;
            library.push_back(perExchange);
            bare.push_back(perBare);
            libraryCpu.push_back(cpuExchange);
            bareCpu.push_back(cpuBare);
        }
    }
    stop = true;
    controller.join();
    pc::UnbindCom(1);
    double lib = Median(library), raw = Median(bare);
    std::printf(
        "\"*\" exchange through the port layer: %.1f us (median of %d blocks of %d; %d failures)\n",
        lib * 1e6, kBlocks, kPerBlock, failures);
    std::printf("same bytes written and read directly: %.1f us\n", raw * 1e6);
    std::printf("overhead: %.1f%%\n", 100.0 * (lib - raw) / raw);
    double libCpu = Median(libraryCpu), rawCpu = Median(bareCpu);
    std::printf(
        "processor time of the program's thread: %.1f us through the port layer, %.1f us directly "
        "(+%.1f%%)\n",
        libCpu * 1e6, rawCpu * 1e6, 100.0 * (libCpu - rawCpu) / rawCpu);
    std::printf("controller wake-ups per exchange: %.2f through the port layer, %.2f directly\n",
                static_cast<double>(libraryReads) / (kBlocks * kPerBlock),
                static_cast<double>(bareReads) / (kBlocks * kPerBlock));
    return NetworkRow(20, 50);
}
