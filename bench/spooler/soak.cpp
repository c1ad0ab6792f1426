// Soak of spooler mode: a day of sales dropped into the command directory while the spooler
// works against the controller emulator with random line faults, the spooler killed at random
// moments (SIGKILL, now and then SIGTERM) and started again. At the end the emulator's paper and
// counters are reconciled against the command files. Prints figures; asserts nothing.
//
//   spooler_soak [files [minutes [fault-percent [seed]]]]     defaults: 2000 10 2 1
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

const std::string FS = "\x1c";

std::string Name(int i) {
    char text[16];
    snprintf(text, sizeof text, "S%06d", i);
    return text;
}

// One ticket: two items whose descriptions name the file, so that the paper tells which file
// printed what and how often.
std::string Ticket(int i) {
    std::string n = Name(i);
    return "@" + FS + "B" + FS +
           "T\r\n"
           "B" +
           FS + n + "A" + FS + "1.0" + FS + "1.00" + FS + "21.00" + FS + "M" + FS + "0.0" + FS +
           "1" + FS +
           "T\r\n"
           "B" +
           FS + n + "B" + FS + "2.0" + FS + "1.50" + FS + "21.00" + FS + "M" + FS + "0.0" + FS +
           "1" + FS +
           "T\r\n"
           "D" +
           FS + "Efectivo" + FS + "10.00" + FS + "T" + FS +
           "1\r\n"
           "E\r\n";
}
constexpr int LinesPerTicket = 5;

long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    double minutes = argc > 2 ? std::atof(argv[2]) : 10;
    int faults = argc > 3 ? std::atoi(argv[3]) : 2;
    unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
    signal(SIGPIPE, SIG_IGN);

    char tmpl[] = "/tmp/spooler-soak-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string dir = tmpl;
    std::filesystem::create_directory(dir + "/in");
    std::filesystem::create_directory(dir + "/out");

    sim::Options o;
    o.zeroDelay = true;
    o.seed = seed;
    o.randomPercent = faults;
    o.paperPath = dir + "/papel.txt";
    o.statePath = dir + "/estado.txt";
    sim::Runner runner;
    std::string error;
    if (!runner.Start(o, &error)) {
        fprintf(stderr, "soak: %s\n", error.c_str());
        return 1;
    }

    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> life(100, 3000);
    std::vector<std::string> args = {"-p", runner.SlavePath(), "-s", "in", "-a", "out"};
    double start = NowMs(), deadline = start + minutes * 60000;
    int dropped = 0, restarts = 0, sigterms = 0;
    long peakKb = 0;
    auto answered = [&] {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir + "/out"))
            if (e.path().extension() == ".ans") ++n;
        return n;
    };
    // Sales arrive all day: a batch before each start of the spooler, the rest later.
    int batch = std::max(1, files / 100);
    while (NowMs() < deadline) {
        for (int k = 0; k < batch && dropped < files; ++k, ++dropped) {
            std::string name = Name(dropped + 1);
            WriteFile(dir + "/in/." + name + ".tmp", Ticket(dropped + 1));  // whole, then visible
            std::filesystem::rename(dir + "/in/." + name + ".tmp", dir + "/in/" + name + ".txt");
        }
        Child spooler;
        if (!spooler.Start(SPOOLER_PROGRAM, args, dir)) return 1;
        spooler.CloseInput();
        double until = NowMs() + life(rng);
        while (NowMs() < until && NowMs() < deadline &&
               !(dropped >= files && answered() >= files)) {
            usleep(50 * 1000);
            peakKb = std::max(peakKb, PeakKb(spooler.pid));
        }
        if (NowMs() >= deadline) {
            // Time is up: this last run is left to finish the backlog, unkilled.
            double grace = NowMs() + 300000;
            while (NowMs() < grace && answered() < dropped) {
                usleep(50 * 1000);
                peakKb = std::max(peakKb, PeakKb(spooler.pid));
            }
        }
        bool term = rng() % 5 == 0;
        spooler.Signal(term ? SIGTERM : SIGKILL);
        spooler.Wait(10000);
        if ((dropped >= files && answered() >= files) || NowMs() >= deadline) break;
        ++restarts;
        if (term) ++sigterms;
    }
    double seconds = (NowMs() - start) / 1000;
    runner.Stop();

    // Reconciliation: every item of every file on the paper exactly once; every answer whole.
    std::map<std::string, int> printed;
    int cancelled = 0;
    std::ifstream paper(o.paperPath);
    for (std::string line; std::getline(paper, line);) {
        if (line.find("*** CANCELADO ***") != std::string::npos) ++cancelled;
        if (line.size() >= 8 && line[0] == 'S' && (line[7] == 'A' || line[7] == 'B'))
            ++printed[line.substr(0, 8)];
    }
    int twice = 0, missingOnPaper = 0, answersMissing = 0, answersShort = 0, answersBad = 0;
    for (int i = 1; i <= dropped; ++i) {
        int a = printed[Name(i) + "A"], b = printed[Name(i) + "B"];
        if (a > 1 || b > 1) ++twice;
        if (a == 0 || b == 0) ++missingOnPaper;
        std::string base = Name(i) + ".ans";  // the spooler lower-cases the name it found
        for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string lower = dir + "/out/" + base;
        if (!std::filesystem::exists(lower)) {
            ++answersMissing;
            continue;
        }
        std::string text = ReadFile(lower);
        int records = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        if (records != LinesPerTicket) ++answersShort;
        // A record whose fiscal status has an unrecoverable bit: the line was not executed.
        for (size_t p = 0; p + 34 <= text.size(); p = text.find('\n', p) + 1) {
            std::string fiscal = text.substr(p + 17, 16);
            if (fiscal.find_first_of('1') != std::string::npos && fiscal.substr(8) != "00000000")
                ++answersBad;
            if (text.find('\n', p) == std::string::npos) break;
        }
    }
    std::ifstream state(o.statePath);
    long documents = -1;
    for (std::string line; std::getline(state, line);)
        if (line.compare(0, 11, "contadores ") == 0) {
            long c, h, n, f;
            if (sscanf(line.c_str() + 11, "%ld %ld %ld %ld", &c, &h, &n, &f) == 4) documents = f;
        }
    int left = 0;
    for (auto& e : std::filesystem::directory_iterator(dir + "/in")) (void)e, ++left;

    printf("spooler soak: %.0f s, faults %d%% of commands (seed %u)\n", seconds, faults, seed);
    printf("  files dropped            %d (%d commands)\n", dropped, dropped * LinesPerTicket);
    printf("  restarts                 %d (%d by SIGTERM, the rest SIGKILL)\n", restarts, sigterms);
    printf("  documents printed twice  %d   (goal 0)\n", twice);
    printf("  documents not printed    %d\n", missingOnPaper);
    printf("  fiscal documents counted %ld by the controller\n", documents);
    printf("  documents cancelled      %d\n", cancelled);
    printf("  answers missing          %d   (goal 0)\n", answersMissing);
    printf("  answers short            %d   (goal 0)\n", answersShort);
    printf("  records refused          %d\n", answersBad);
    printf("  left in the directory    %d\n", left);
    printf("  spooler peak memory      %ld kB (VmHWM)\n", peakKb);
    if (twice == 0 && answersMissing == 0 && answersShort == 0)
        std::filesystem::remove_all(dir);
    else
        printf("  kept for inspection: %s\n", dir.c_str());
    return 0;
}
