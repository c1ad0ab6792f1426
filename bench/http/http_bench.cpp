// HTTP mode's figures against the controller emulator without delays. Prints figures; asserts
// nothing.
//
//  1. One job at a time: the same ticket dropped into spooler mode's directory, and posted over
//     HTTP on a kept connection and on a new connection per job, the two HTTP ways alternated
//     sample by sample; medians. The same for GET /v1/status, which touches no disk. A receipt
//     of 10 items (POST /v1/receipts) beside the same command lines posted as a job, on a kept
//     connection and on a new one, the four alternated; medians.
//  2. Under load: slow clients that send one header byte every two seconds (reconnecting when
//     cut off) and synchronous posts waiting through a paper-out, from connections of their own
//     spread over 127.0.0.x; meanwhile the time of GET /v1/status and of a new job's acceptance.
//  3. Many jobs from concurrent clients (each answered once, run in arrival order).
//  4. The spooler's peak memory.
//
//   http_bench [jobs [clients [sequential [slow [waiting]]]]]   defaults: 1000 20 200 500 200
//
// HTTP_BENCH_SPOOLER=PATH runs another build of the program (to compare with an older one).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "receipts/receipts.h"
#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/raw_http.h"
#include "support/spooler_log.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

const std::string FS = "\x1c";

std::string Program() {
    const char* other = getenv("HTTP_BENCH_SPOOLER");
    return other != nullptr && *other ? other : SPOOLER_PROGRAM;
}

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

// A receipt of 10 items, paid in cash.
std::string TenItems() {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 1; i <= 10; ++i)
        items.push_back({{"description", "Articulo " + std::to_string(i)},
                         {"quantity", "1"},
                         {"unitPrice", std::to_string(i) + ".25"},
                         {"vatRate", "21.00"}});
    return nlohmann::json({{"kind", "ticket"},
                           {"items", items},
                           {"payments", {{{"description", "Efectivo"}, {"amount", "100.00"}}}}})
        .dump();
}

long ProcKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

size_t Records(const std::string& answer) {
    size_t n = 0;
    for (size_t p = answer.find("\r\n"); p != std::string::npos; p = answer.find("\r\n", p + 2))
        ++n;
    return n;
}

int StartHttp(Child* spooler, const std::string& port, const std::string& dir) {
    if (!spooler->Start(Program(), {"-p", port, "-H", "127.0.0.1:0"}, dir)) return 0;
    if (!spooler->WaitOutput("/\n", 20000)) return 0;
    std::smatch m;
    std::regex re("127\\.0\\.0\\.1:(\\d+)/");
    return std::regex_search(spooler->output, m, re) ? std::stoi(m[1]) : 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// One request on a new connection from 127.0.0.1: its time in ms, or -1 without a reply of
// the expected status within 10 s.
double Timed(int port, const std::string& request, int status) {
    double t0 = NowMs();
    Raw c;
    if (!c.Connect(Address(1), port) || !c.Send(request)) return -1;
    RawReply r;
    if (!c.Read(&r, 10000) || r.status != status) return -1;
    return NowMs() - t0;
}

// Clients that send a header a byte every two seconds, each from one of the addresses given
// in turn, and connect again when the server cuts one off.
class SlowClients {
public:
    SlowClients(int count, int port, int firstAddress, int perAddress)
        : port_(port), first_(firstAddress), per_(perAddress) {
        for (int i = 0; i < count; ++i) {
            clients_.push_back(std::make_unique<Raw>());
            Open(i);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowClients() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    int Open() const { return open_; }
    int CutOff() const { return cutOff_; }

private:
    void Open(int i) {
        Raw& c = *clients_[i];
        if (c.Connect(Address(first_ + i / per_), port_) &&
            c.Send("GET /v1/status HTTP/1.1\r\nHost: spooler\r\nX-Slow: "))
            ++open_;
    }
    void Run() {
        std::unique_lock<std::mutex> lock(mu_);
        while (!cv_.wait_for(lock, std::chrono::seconds(2), [this] { return done_; })) {
            for (size_t i = 0; i < clients_.size(); ++i) {
                Raw& c = *clients_[i];
                c.ReadOnce(0);  // a 408 or the end: the server cut it off
                if (c.Ended() || !c.Send("a")) {
                    --open_;
                    ++cutOff_;
                    Open(static_cast<int>(i));
                }
            }
        }
    }

    int port_, first_, per_;
    std::vector<std::unique_ptr<Raw>> clients_;
    std::atomic<int> open_{0}, cutOff_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char* argv[]) {
    int jobs = argc > 1 ? atoi(argv[1]) : 1000;
    int clients = argc > 2 ? atoi(argv[2]) : 20;
    int sequential = argc > 3 ? atoi(argv[3]) : 200;
    int slowCount = argc > 4 ? atoi(argv[4]) : 500;
    int waitingCount = argc > 5 ? atoi(argv[5]) : 200;
    struct rlimit limit;  // hundreds of connections at once
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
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

    // 1a. The same job, one at a time, through spooler mode's directory.
    std::string sdir = root + "/s";
    std::filesystem::create_directories(sdir + "/in");
    Child s;
    s.Start(Program(), {"-p", runner.SlavePath(), "-s", "in"}, sdir);
    std::vector<double> spool;
    for (int i = 0; i < sequential; ++i) {
        std::string name = "j" + std::to_string(i);  // answers take the lower-cased name
        WriteFile(sdir + "/in/." + name, Ticket(i));
        double t0 = NowMs();
        rename((sdir + "/in/." + name).c_str(), (sdir + "/in/" + name).c_str());
        if (!WaitForFile(sdir + "/in/" + name + ".ans", 20000)) {
            fprintf(stderr, "spooler mode: no answer for %s\n", name.c_str());
            return 1;
        }
        if (i > 0) spool.push_back(NowMs() - t0);  // the first one pays for the port's first use
    }
    s.Signal(SIGTERM);
    s.Wait(10000);

    // 1b. The same job over HTTP, a kept connection and a new one per job in turn.
    std::string hdir = root + "/h";
    std::filesystem::create_directories(hdir);
    Child h;
    int port = StartHttp(&h, runner.SlavePath(), hdir);
    if (port == 0) {
        fprintf(stderr, "spooler -H did not start: %s\n", h.output.c_str());
        return 1;
    }
    httplib::Client kept("127.0.0.1", port);
    kept.set_keep_alive(true);
    kept.set_read_timeout(60, 0);
    std::vector<double> keptMs, newMs;
    int ticket = sequential;
    for (int i = 0; i <= sequential; ++i) {
        for (bool keep : {true, false}) {
            httplib::Client fresh("127.0.0.1", port);  // connects at its first request
            fresh.set_read_timeout(60, 0);
            double t0 = NowMs();
            auto r = (keep ? kept : fresh).Post("/v1/jobs", Ticket(ticket++), "text/plain");
            if (!r || r->status != 200) {
                fprintf(stderr, "HTTP job %d failed\n", i);
                return 1;
            }
            if (i > 0) (keep ? keptMs : newMs).push_back(NowMs() - t0);
        }
    }

    // 1c. The transport alone: the status (no disk) the same two ways.
    std::vector<double> keptStatusMs, newStatusMs;
    for (int i = 0; i <= sequential; ++i) {
        for (bool keep : {true, false}) {
            httplib::Client fresh("127.0.0.1", port);
            fresh.set_read_timeout(60, 0);
            double t0 = NowMs();
            auto r = (keep ? kept : fresh).Get("/v1/status");
            if (!r || r->status != 200) {
                fprintf(stderr, "status %d failed\n", i);
                return 1;
            }
            if (i > 0) (keep ? keptStatusMs : newStatusMs).push_back(NowMs() - t0);
        }
    }

    // 1d. A receipt of 10 items beside the same command lines as a job (the emulator's family
    // plans them), each on a kept connection and on a new one, the four ways alternated.
    std::string receipt = TenItems();
    std::vector<double> receiptKeptMs, receiptNewMs, linesKeptMs, linesNewMs;
    std::string receiptLines;
    {
        receipts::Family family;
        receipts::Plan plan;
        receipts::Refusal refusal;
        if (!receipts::ParseFamily(sim::FamilyName(o.family), &family) ||
            !receipts::PlanReceipt(family, receipt, &plan, &refusal)) {
            fprintf(stderr, "the receipt: %s %s\n", refusal.path.c_str(), refusal.reason.c_str());
            return 1;
        }
        for (const std::string& line : plan.Lines()) receiptLines += line + "\r\n";
    }
    for (int i = 0; i <= sequential; ++i) {
        for (bool keep : {true, false}) {
            for (bool document : {true, false}) {
                httplib::Client fresh("127.0.0.1", port);
                fresh.set_read_timeout(60, 0);
                httplib::Client& client = keep ? kept : fresh;
                double t0 = NowMs();
                auto r = document
                             ? client.Post("/v1/receipts", receipt, "application/json")
                             : client.Post("/v1/jobs", receiptLines, "text/plain; charset=ibm437");
                if (!r || r->status != 200) {
                    fprintf(stderr, "%s %d failed: %s\n", document ? "receipt" : "its lines", i,
                            r ? r->body.c_str() : "no answer");
                    return 1;
                }
                if (i == 0) continue;
                (document ? (keep ? receiptKeptMs : receiptNewMs)
                          : (keep ? linesKeptMs : linesNewMs))
                    .push_back(NowMs() - t0);
            }
        }
    }

    // 3. Many jobs from concurrent clients, each sending its share one after the other.
    int base = ticket;
    std::mutex mu;
    std::vector<long> ids;
    std::map<int, std::vector<long>> perClient;
    std::atomic<int> failed{0}, badAnswers{0};
    double t0 = NowMs();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_interface(Address(2 + c / 8));  // one address holds 16 connections
            client.set_keep_alive(true);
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

    // 2. Under load: slow clients and synchronous posts waiting through a paper-out.
    runner.emulator()->SetPrinterConditions(sim::kPrinterPaperOut);
    int waitingAddresses = (waitingCount + 15) / 16;
    auto slow = std::make_unique<SlowClients>(slowCount, port, 10 + waitingAddresses, 16);
    std::vector<std::unique_ptr<Raw>> waiting;
    for (int i = 0; i < waitingCount; ++i) {
        waiting.push_back(std::make_unique<Raw>());
        if (!waiting.back()->Connect(Address(10 + i / 16), port) ||
            !waiting.back()->Send(PostRequest("*\r\n")))
            fprintf(stderr, "waiting post %d not sent\n", i);
    }
    // The posts are taken (queued) once the status counts them, with the one waiting first.
    int queued = 0;
    for (double start = NowMs(); NowMs() - start < 60000 && queued < waitingCount;) {
        Raw c;
        RawReply r;
        if (c.Connect(Address(1), port) && c.Send(StatusRequest()) && c.Read(&r, 30000) &&
            r.status == 200)
            queued = nlohmann::json::parse(r.body, nullptr, false).value("queue", 0);
        if (queued < waitingCount) usleep(100000);
    }
    std::vector<double> statusMs, acceptMs;
    int statusFailed = 0, acceptFailed = 0;
    for (int i = 0; i < 20 && statusFailed + acceptFailed < 3; ++i) {
        double t = Timed(port, StatusRequest(), 200);
        t < 0 ? ++statusFailed : (statusMs.push_back(t), 0);
        t = Timed(port, PostRequest("*\r\n", "Prefer: respond-async\r\n"), 202);
        t < 0 ? ++acceptFailed : (acceptMs.push_back(t), 0);
    }
    int slowOpen = slow->Open();
    int slowCut = slow->CutOff();
    long loadRss = ProcKb(h.pid, "VmRSS:");
    long loadThreads = ProcKb(h.pid, "Threads:");
    int silent = 0;
    for (auto& w : waiting) silent += w->Silent() ? 1 : 0;
    slow.reset();
    runner.emulator()->SetPrinterConditions(0);
    int answered = 0;
    Deadline deadline(120000);
    for (auto& w : waiting) {
        RawReply r;
        if (w->Read(&r, deadline.LeftMs()) && r.status == 200) ++answered;
    }

    long peak = ProcKb(h.pid, "VmHWM:");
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

    double spoolMedian = Median(spool);
    printf("HTTP mode against the emulator without delays (%d-line ticket per job)\n",
           LinesPerTicket);
    printf("  one job at a time, %d samples each (medians; HTTP's two ways alternated)\n",
           sequential);
    printf("    spooler mode (-s)              %.3f ms per job\n", spoolMedian);
    printf("    HTTP, kept connection          %.3f ms per job (%+.3f ms beside -s; max %.1f)\n",
           Median(keptMs), Median(keptMs) - spoolMedian, Max(keptMs));
    printf("    HTTP, new connection per job   %.3f ms per job (%+.3f ms beside -s; max %.1f)\n",
           Median(newMs), Median(newMs) - spoolMedian, Max(newMs));
    printf(
        "    kept minus new connection      %+.3f ms per job (goal: HTTP adds under 1 ms a job "
        "either way)\n",
        Median(keptMs) - Median(newMs));
    printf(
        "    GET /v1/status, kept / new     %.3f ms / %.3f ms (max %.1f / %.1f): the "
        "transport without the disk\n",
        Median(keptStatusMs), Median(newStatusMs), Max(keptStatusMs), Max(newStatusMs));
    printf(
        "  a receipt of 10 items beside its %zu command lines as a job, %d samples each "
        "(medians; the four alternated)\n",
        static_cast<size_t>(std::count(receiptLines.begin(), receiptLines.end(), '\n')),
        sequential);
    printf(
        "    kept connection                %.3f ms receipt, %.3f ms job: %+.3f ms (max %.1f / "
        "%.1f)\n",
        Median(receiptKeptMs), Median(linesKeptMs), Median(receiptKeptMs) - Median(linesKeptMs),
        Max(receiptKeptMs), Max(linesKeptMs));
    printf(
        "    new connection                 %.3f ms receipt, %.3f ms job: %+.3f ms (max %.1f / "
        "%.1f) (goal: within 1 ms)\n",
        Median(receiptNewMs), Median(linesNewMs), Median(receiptNewMs) - Median(linesNewMs),
        Max(receiptNewMs), Max(linesNewMs));
    printf("  under load: %d slow clients (a header byte every 2 s), %d posts waiting for paper\n",
           slowCount, waitingCount);
    printf("    slow connections open          %d at the samples (%d cut off and reopened)\n",
           slowOpen, slowCut);
    printf("    posts taken and waiting        %d queued, %d of %d still unanswered\n", queued,
           silent, waitingCount);
    printf(
        "    GET /v1/status, new connection %.2f ms median, %.2f ms max (%d failed; goal "
        "under 100 ms)\n",
        Median(statusMs), Max(statusMs), statusFailed);
    printf("    new job accepted (202)         %.2f ms median, %.2f ms max (%d failed)\n",
           Median(acceptMs), Max(acceptMs), acceptFailed);
    printf("    spooler meanwhile              %ld kB resident, %ld threads\n", loadRss,
           loadThreads);
    printf("    waiting posts answered 200     %d of %d once the paper was back\n", answered,
           waitingCount);
    printf("  %d jobs from %d concurrent clients\n", jobs, clients);
    printf("    answered 200                   %zu (failed %d, wrong record count %d)\n",
           ids.size(), failed.load(), badAnswers.load());
    printf("    ids unique                     %s\n", unique ? "yes" : "NO");
    printf("    printed exactly once           %d of %d\n", printedOnce, jobs);
    printf(
        "    run in arrival order           %s (%d jobs found in the logs); each client's in "
        "its order: %s\n",
        engineOrder ? "yes" : "NO", finished, clientOrder ? "yes" : "NO");
    printf("    total                          %.0f ms, %.2f ms per job\n", concurrentMs,
           concurrentMs / jobs);
    printf("  spooler peak memory              %ld kB (VmHWM)\n", peak);
    std::filesystem::remove_all(root);
    return 0;
}
