// HTTP mode's figures against the controller emulator without delays: the time a job takes
// through HTTP beside the same job dropped into spooler mode's directory (one client, one job at
// a time), then many jobs from concurrent clients (each answered once, run in arrival order), and
// the spooler's peak memory. Prints figures; asserts nothing.
//
//   http_bench [jobs [clients [sequential]]]     defaults: 1000 20 200
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "child.h"
#include "helpers.h"
#include "sim/sim.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

const std::string FS = "\x1c";

std::string Name(int i) {
    char text[16];
    snprintf(text, sizeof text, "H%06d", i);
    return text;
}

// One ticket whose item names the job, so that the paper tells how often each job printed.
std::string Ticket(int i) {
    return "@" + FS + "B" + FS +
           "T\r\n"
           "B" +
           FS + Name(i) + FS + "1.0" + FS + "1.00" + FS + "21.00" + FS + "M" + FS + "0.0" + FS +
           "1" + FS +
           "T\r\n"
           "D" +
           FS + "Efectivo" + FS + "10.00" + FS + "T" + FS +
           "1\r\n"
           "E\r\n";
}
constexpr int LinesPerTicket = 4;

long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

size_t Records(const std::string& answer) {
    size_t n = 0;
    for (size_t p = answer.find("\r\n"); p != std::string::npos; p = answer.find("\r\n", p + 2))
        ++n;
    return n;
}

int StartHttp(Child* spooler, const std::string& port, const std::string& dir) {
    if (!spooler->Start(SPOOLER_PROGRAM, {"-p", port, "-H", "127.0.0.1:0"}, dir)) return 0;
    if (!spooler->WaitOutput("/\n", 20000)) return 0;
    std::smatch m;
    std::regex re("127\\.0\\.0\\.1:(\\d+)/");
    return std::regex_search(spooler->output, m, re) ? std::stoi(m[1]) : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    int jobs = argc > 1 ? atoi(argv[1]) : 1000;
    int clients = argc > 2 ? atoi(argv[2]) : 20;
    int sequential = argc > 3 ? atoi(argv[3]) : 200;
    char tmpl[] = "/tmp/http-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string root = tmpl;
    sim::Options o;
    o.zeroDelay = true;
    o.paperPath = root + "/paper.txt";
    sim::Runner runner;
    std::string error;
    if (!runner.Start(o, &error)) {
        fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }

    // 1. The same job, one at a time, through spooler mode's directory.
    std::string sdir = root + "/s";
    std::filesystem::create_directories(sdir + "/in");
    Child s;
    s.Start(SPOOLER_PROGRAM, {"-p", runner.SlavePath(), "-s", "in"}, sdir);
    double spoolMs = 0;
    for (int i = 0; i < sequential; ++i) {
        std::string name = "j" + std::to_string(i);  // answers take the lower-cased name
        WriteFile(sdir + "/in/." + name, Ticket(i));
        double t0 = NowMs();
        rename((sdir + "/in/." + name).c_str(), (sdir + "/in/" + name).c_str());
        if (!WaitForFile(sdir + "/in/" + name + ".ans", 20000)) {
            fprintf(stderr, "spooler mode: no answer for %s\n", name.c_str());
            return 1;
        }
        if (i > 0) spoolMs += NowMs() - t0;  // the first one pays for the port's first use
    }
    s.Signal(SIGTERM);
    s.Wait(10000);

    // 2. The same job, one at a time, over HTTP.
    std::string hdir = root + "/h";
    std::filesystem::create_directories(hdir);
    Child h;
    int port = StartHttp(&h, runner.SlavePath(), hdir);
    if (port == 0) {
        fprintf(stderr, "spooler -H did not start: %s\n", h.output.c_str());
        return 1;
    }
    httplib::Client one("127.0.0.1", port);
    one.set_read_timeout(60, 0);
    double httpMs = 0;
    for (int i = 0; i < sequential; ++i) {
        double t0 = NowMs();
        auto r = one.Post("/v1/jobs", Ticket(sequential + i), "text/plain");
        if (!r || r->status != 200) {
            fprintf(stderr, "HTTP job %d failed\n", i);
            return 1;
        }
        if (i > 0) httpMs += NowMs() - t0;
    }

    // 3. Many jobs from concurrent clients, each sending its share one after the other.
    int base = 2 * sequential;
    std::mutex mu;
    std::vector<long> ids;
    std::map<int, std::vector<long>> perClient;
    std::atomic<int> failed{0}, badAnswers{0};
    double t0 = NowMs();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(300, 0);
            for (int i = c; i < jobs; i += clients) {
                httplib::Headers key = {{"Idempotency-Key", "bench-" + std::to_string(i)}};
                auto r = client.Post("/v1/jobs", key, Ticket(base + i), "text/plain");
                if (!r || r->status != 200) {
                    ++failed;
                    continue;
                }
                if (Records(r->body) != LinesPerTicket) ++badAnswers;
                long id = atol(r->get_header_value("Location").substr(9).c_str());
                std::lock_guard<std::mutex> lock(mu);
                ids.push_back(id);
                perClient[c].push_back(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    double concurrentMs = NowMs() - t0;
    long peak = PeakKb(h.pid);
    h.Signal(SIGTERM);
    h.Wait(10000);
    runner.Stop();

    std::sort(ids.begin(), ids.end());
    bool unique = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
    bool clientOrder = true;
    for (auto& [c, list] : perClient)
        clientOrder = clientOrder && std::is_sorted(list.begin(), list.end());
    // The engine's order: the log's "Trabajo N terminado" lines, N increasing.
    long last = 0;
    bool engineOrder = true;
    int finished = 0;
    // The log is rotated once at 500000 bytes: the older half, then the current one.
    std::vector<std::string> log;
    if (std::filesystem::exists(hdir + "/spooler.l_g")) log = LogMessages(hdir + "/spooler.l_g");
    for (auto& m : LogMessages(hdir + "/spooler.log")) log.push_back(m);
    for (auto& m : log) {
        long n;
        if (sscanf(m.c_str(), "Trabajo %ld terminado", &n) == 1) {
            engineOrder = engineOrder && n > last;
            last = n;
            ++finished;
        }
    }
    std::string paper = ReadFile(root + "/paper.txt");
    int printedOnce = 0;
    for (int i = 0; i < jobs; ++i) {
        std::string name = Name(base + i);
        size_t first = paper.find(name);
        if (first != std::string::npos && paper.find(name, first + 1) == std::string::npos)
            ++printedOnce;
    }

    printf("HTTP mode against the emulator without delays (%d-line ticket per job)\n",
           LinesPerTicket);
    printf("  one job at a time, %d jobs\n", sequential - 1);
    printf("    spooler mode (-s)        %.3f ms per job\n", spoolMs / (sequential - 1));
    printf("    HTTP (-H)                %.3f ms per job\n", httpMs / (sequential - 1));
    printf("    HTTP minus spooler mode  %.3f ms per job (goal: HTTP adds under 1 ms)\n",
           (httpMs - spoolMs) / (sequential - 1));
    printf("  %d jobs from %d concurrent clients\n", jobs, clients);
    printf("    answered 200             %zu (failed %d, wrong record count %d)\n", ids.size(),
           failed.load(), badAnswers.load());
    printf("    ids unique               %s\n", unique ? "yes" : "NO");
    printf("    printed exactly once     %d of %d\n", printedOnce, jobs);
    printf(
        "    run in arrival order     %s (%d jobs found in the logs); each client's in its order: "
        "%s\n",
        engineOrder ? "yes" : "NO", finished, clientOrder ? "yes" : "NO");
    printf("    total                    %.0f ms, %.2f ms per job\n", concurrentMs,
           concurrentMs / jobs);
    printf("  spooler peak memory        %ld kB (VmHWM)\n", peak);
    std::filesystem::remove_all(root);
    return 0;
}
