// Figures of the spooler program against the controller emulator:
//  1. commands per second at 9600 and 115200 baud, beside the line's own limit for the same
//     bytes (ten bit times a character);
//  2. the delay from a command file dropped into the command directory to its answer file;
//  3. the processor time spooler mode uses while it waits for files;
//  4. commands per second over rfc2217:// through a real ser2net in front of the emulator,
//     beside the same over the emulator's pty and the line's limit;
//  5. what durability costs a command: the working directory on the disk beside the same on a
//     tmpfs, alternated, with the emulator unpaced and paced at 115200 baud, beside one
//     fdatasync of the same disk measured in the same rounds (medians).
//
//   spooler_bench                      everything
//   spooler_bench durability [rounds]  the fifth part alone (default 7 rounds)
// The environment's SPOOLER_PROGRAM, when set, names another build of the program to measure.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/ser2net.h"
#include "support/spooler_log.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

std::string dir;

// The program measured: this build's, or the one the environment names.
const char* Program() {
    const char* other = getenv("SPOOLER_PROGRAM");
    return other != nullptr && *other != '\0' ? other : SPOOLER_PROGRAM;
}

std::string Path(const std::string& name) {
    return dir + "/" + name;
}

int RunSpooler(const std::vector<std::string>& args, double* ms) {
    Child child;
    double start = NowMs();
    if (!child.Start(Program(), args, dir)) return -1;
    child.CloseInput();
    int status = child.Wait(600000);
    if (ms != nullptr) *ms = NowMs() - start;
    return status;
}

void WriteStatusRequests(const std::string& name, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "*\r\n";
    WriteFile(Path(name), text);
}

// Bytes that a traced frame stands for: the trace names control characters (<STX>, <FS>) and
// shows the sequence number in hex ([2Ah]); each of those is one byte on the line.
long TracedBytes(const std::string& text) {
    long bytes = 0;
    for (size_t i = 0; i < text.size(); ++bytes) {
        size_t close = std::string::npos;
        if (text[i] == '<') close = text.find('>', i);
        if (text[i] == '[') close = text.find("h]", i);
        if (close != std::string::npos && close - i <= 4) {
            i = close + (text[i] == '[' ? 2 : 1);
        } else {
            ++i;
        }
    }
    return bytes;
}

// Bytes on the line for one exchange of the last command, from the protocol trace (-l): the
// command frame, its ACK, the answer frame and the host's ACK. The commands of the program's
// start (shorter answers) are left out; the trace shows the answer without its four checksum
// digits, which are on the line all the same.
double BytesPerExchange() {
    std::vector<std::string> log = LogMessages(Path("spooler.log"));
    long command = 0, answered = 0;
    for (auto& m : log) {
        static const std::string sent = "Envio el comando: ";
        static const std::string answer = "Vino la respuesta <";
        if (m.compare(0, sent.size(), sent) == 0) {
            command = TracedBytes(m.substr(sent.size())) + 1;  // + the controller's ACK
        } else if (m.compare(0, answer.size(), answer) == 0) {
            size_t end = m.rfind(">; Mando ACK");
            if (end == std::string::npos || end < answer.size()) continue;
            answered = command + TracedBytes(m.substr(answer.size(), end - answer.size())) + 4 +
                       1;  // + checksum, host's ACK
        }
    }
    return static_cast<double>(answered);
}

// Time of one command, beyond the start and the first-use steps, and the bytes of its exchange.
struct Rate {
    double perCommandMs = 0;
    double bytes = 0;
};

// Two untraced runs, of 1 and of 1 + commands status requests: the difference is the time of the
// commands alone. A traced run before them gives the bytes of one exchange. settle: a pause
// between runs, for a device server that lets go of the device a moment after a connection ends.
bool Measure(const std::vector<std::string>& base, int commands, int settleMs, Rate* rate,
             std::string* why) {
    auto run = [&](std::vector<std::string> args, double* ms) {
        if (settleMs > 0) usleep(static_cast<useconds_t>(settleMs) * 1000);
        return RunSpooler(args, ms);
    };
    std::filesystem::remove(Path("spooler.log"));
    WriteStatusRequests("uno.txt", 1);
    auto traced = base;
    traced.insert(traced.end(), {"-l", "-f", "uno.txt"});
    run(traced, nullptr);
    rate->bytes = BytesPerExchange();

    auto one = base;
    one.insert(one.end(), {"-f", "uno.txt"});
    WriteStatusRequests("muchos.txt", commands + 1);
    auto many = base;
    many.insert(many.end(), {"-f", "muchos.txt"});
    double t1 = 0, t2 = 0;
    int s1 = run(one, &t1);
    int s2 = run(many, &t2);
    if (s1 != 0 || s2 != 0 || rate->bytes <= 0) {
        *why = "the spooler ended with " + std::to_string(s1) + " / " + std::to_string(s2);
        return false;
    }
    rate->perCommandMs = (t2 - t1) / commands;
    return true;
}

// zeroDelay: the emulator answers at once, unpaced: what is left is the spooler's own time.
// network: the same again through a real ser2net in front of the emulator's pty, over rfc2217://
// (the speed set through the protocol), beside the figure over the pty itself.
void Throughput(long baud, int commands, bool zeroDelay = false, bool network = false) {
    sim::Options o;
    o.speed = baud;
    o.zeroDelay = zeroDelay;
    o.paceInput = !zeroDelay;  // both directions at the line's pace
    sim::Runner runner;
    std::string error;
    if (!runner.Start(o, &error)) {
        printf("  %6ld baud: emulator: %s\n", baud, error.c_str());
        return;
    }
    const std::string speed = std::to_string(baud);
    Rate pty;
    if (!Measure({"-p", runner.SlavePath(), "-v", speed}, commands, 0, &pty, &error)) {
        printf("  %6ld baud: %s\n", baud, error.c_str());
        return;
    }
    double wireMs = pty.bytes * 10.0 * 1000.0 / static_cast<double>(baud);
    if (zeroDelay) {
        printf(
            "  emulator without pacing: %7.1f commands/s, %.2f ms a command of the spooler's own "
            "(program, driver, log lines, record written, journal synced)\n",
            1000.0 / pty.perCommandMs, pty.perCommandMs);
        return;
    }
    if (!network) {
        printf(
            "  %6ld baud: %7.1f commands/s measured, %7.1f commands/s line limit "
            "(%.0f bytes an exchange), %.1f%% of the limit; %.2f ms a command beyond the line's "
            "%.2f ms\n",
            baud, 1000.0 / pty.perCommandMs, 1000.0 / wireMs, pty.bytes,
            100.0 * wireMs / pty.perCommandMs, pty.perCommandMs - wireMs, wireMs);
        return;
    }
    if (!Ser2net::Installed()) {
        printf("  %6ld baud over rfc2217://: skipped (%s not installed)\n", baud,
               Ser2net::kProgram);
        return;
    }
    Ser2net server;
    if (!server.Start(runner.SlavePath(), &error)) {
        printf("  %6ld baud over rfc2217://: ser2net: %s\n", baud, error.c_str());
        return;
    }
    Rate net;
    if (!Measure({"-p", server.Rfc2217Url(), "-v", speed}, commands, 300, &net, &error)) {
        printf("  %6ld baud over rfc2217://: %s\n", baud, error.c_str());
        return;
    }
    printf(
        "  %6ld baud: over rfc2217:// through ser2net %7.1f commands/s, over the pty %7.1f, "
        "line limit %7.1f; the network's rate %+.1f%% against the pty's, %.1f%% of the limit\n",
        baud, 1000.0 / net.perCommandMs, 1000.0 / pty.perCommandMs, 1000.0 / wireMs,
        100.0 * (pty.perCommandMs - net.perCommandMs) / net.perCommandMs,
        100.0 * wireMs / net.perCommandMs);
}

long CpuTicks(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < stat.size()) {
        size_t end = stat.find(' ', pos);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 13) return -1;
    return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

double IdlePercent(pid_t pid, int seconds) {
    long before = CpuTicks(pid);
    double start = NowMs();
    sleep(static_cast<unsigned>(seconds));
    long after = CpuTicks(pid);
    double elapsed = (NowMs() - start) / 1000.0;
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           elapsed;
}

// Drops a file the way callers should: written under a hidden name, then renamed in.
void Drop(const std::string& name, const std::string& text) {
    WriteFile(Path("in/." + name), text);
    rename(Path("in/." + name).c_str(), Path("in/" + name).c_str());
}

void DirectoryMode(const std::vector<std::string>& port, const char* what, bool latency) {
    std::filesystem::remove_all(Path("in"));
    std::filesystem::remove_all(Path("out"));
    mkdir(Path("in").c_str(), 0755);
    mkdir(Path("out").c_str(), 0755);
    Child child;
    auto args = port;
    args.insert(args.end(), {"-s", "in", "-a", "out"});
    if (!child.Start(Program(), args, dir)) return;
    child.CloseInput();
    if (!WaitForFile(Path("spooler.log"), kEventMs)) {
        printf("  %s: the spooler did not start\n", what);
        return;
    }
    usleep(200 * 1000);
    printf("  %s, idle before the first file (port closed): %.2f%% of one processor\n", what,
           IdlePercent(child.pid, 3));

    Drop("f0.txt", "*\r\n");  // opens the port and brings the controller to a known state
    if (!WaitForFile(Path("out/f0.ans"), 30000)) {
        printf("  %s: no answer to the first file\n", what);
        return;
    }
    if (latency) {
        std::vector<double> delays;
        for (int i = 1; i <= 20; ++i) {
            std::string name = "f" + std::to_string(i);
            double start = NowMs();
            Drop(name + ".txt", "*\r\n");
            if (!WaitForFile(Path("out/" + name + ".ans"), 10000)) break;
            delays.push_back(NowMs() - start);
            usleep(150 * 1000);  // let it settle into its wait
        }
        if (!delays.empty()) {
            std::sort(delays.begin(), delays.end());
            printf(
                "  %s, dropped file to answer file (one status request, %zu files): median %.1f "
                "ms, "
                "max %.1f ms (the wait between scans without early wake-up: up to 1000 ms)\n",
                what, delays.size(), delays[delays.size() / 2], delays.back());
        }
    }
    usleep(300 * 1000);
    printf("  %s, idle with the port open: %.2f%% of one processor\n", what,
           IdlePercent(child.pid, 5));
    child.Signal(SIGTERM);
    child.Wait(5000);
}

// ---- Durability ----

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
    std::string text = ReadFile("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Milliseconds of one run of the spooler in workDir sending the status requests of a file.
double FileRun(const std::vector<std::string>& port, const std::string& workDir,
               const std::string& file) {
    Child child;
    auto args = port;
    args.insert(args.end(), {"-f", file});
    double start = NowMs();
    if (!child.Start(Program(), args, workDir)) return -1;
    child.CloseInput();
    int status = child.Wait(600000);
    double ms = NowMs() - start;
    return status == 0 ? ms : -1;
}

// A command's time in workDir: a run of 1 + commands status requests less a run of 1.
double PerCommandMs(const std::vector<std::string>& port, const std::string& workDir,
                    int commands) {
    std::string few, many;
    for (int i = 0; i < 1; ++i) few += "*\r\n";
    for (int i = 0; i < 1 + commands; ++i) many += "*\r\n";
    WriteFile(workDir + "/uno.txt", few);
    WriteFile(workDir + "/muchos.txt", many);
    double t1 = FileRun(port, workDir, "uno.txt");
    double t2 = FileRun(port, workDir, "muchos.txt");
    if (t1 < 0 || t2 < 0) return -1;
    return (t2 - t1) / commands;
}

// The median time of a small line appended and synced with fdatasync, in workDir, as the
// journal does it.
double FdatasyncMs(const std::string& workDir, int count) {
    std::string path = workDir + "/sync-probe";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const std::string line = "R\t1\t0000000000000000|0000000000000000|00000001\nE\t2\t33\n";
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        double start = NowMs();
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            fdatasync(fd) != 0)
            break;
        samples.push_back(NowMs() - start);
    }
    close(fd);
    unlink(path.c_str());
    return samples.empty() ? -1 : Median(samples);
}

// The working directory on the disk (the benchmark's own, under /tmp) and on a tmpfs, in
// alternated order round by round, and one fdatasync of the disk in every round.
void Durability(int rounds) {
    struct statfs fs;
    bool diskIsTmpfs = statfs(dir.c_str(), &fs) == 0 && fs.f_type == 0x01021994;  // TMPFS_MAGIC
    char tmpl[] = "/dev/shm/spooler-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        printf("  no tmpfs at /dev/shm: %s\n", strerror(errno));
        return;
    }
    std::string memory = tmpl;
    printf("  working directory on the disk: %s%s; on a tmpfs: %s; load average %s\n", dir.c_str(),
           diskIsTmpfs ? " (a tmpfs itself: the comparison means nothing)" : "", memory.c_str(),
           LoadAverage().c_str());
    struct Setting {
        const char* what;
        sim::Options options;
        std::vector<std::string> speed;
        int commands;
    } settings[2];
    settings[0].what = "emulator without delays";
    settings[0].options.zeroDelay = true;
    settings[0].commands = 400;
    settings[1].what = "emulator paced at 115200 baud";
    settings[1].options.speed = 115200;
    settings[1].options.paceInput = true;
    settings[1].speed = {"-v", "115200"};
    settings[1].commands = 150;
    for (Setting& setting : settings) {
        sim::Runner runner;
        std::string error;
        if (!runner.Start(setting.options, &error)) {
            printf("  %s: emulator: %s\n", setting.what, error.c_str());
            continue;
        }
        std::vector<std::string> port = {"-p", runner.SlavePath()};
        port.insert(port.end(), setting.speed.begin(), setting.speed.end());
        std::vector<double> onDisk, inMemory, syncs, differences;
        for (int round = 0; round < rounds; ++round) {
            double disk = -1, tmpfs = -1;
            if (round % 2 == 0) {
                disk = PerCommandMs(port, dir, setting.commands);
                tmpfs = PerCommandMs(port, memory, setting.commands);
            } else {
                tmpfs = PerCommandMs(port, memory, setting.commands);
                disk = PerCommandMs(port, dir, setting.commands);
            }
            double sync = FdatasyncMs(dir, 50);
            if (disk < 0 || tmpfs < 0 || sync < 0) {
                printf("  %s: a run failed\n", setting.what);
                break;
            }
            onDisk.push_back(disk);
            inMemory.push_back(tmpfs);
            syncs.push_back(sync);
            differences.push_back(disk - tmpfs);
            printf("    round %d: disk %.3f ms, tmpfs %.3f ms a command; fdatasync %.3f ms\n",
                   round + 1, disk, tmpfs, sync);
        }
        if (onDisk.empty()) continue;
        double sync = Median(syncs), difference = Median(differences);
        printf(
            "  %s, medians of %zu rounds: %.3f ms a command on the disk, %.3f ms on a tmpfs; "
            "the disk costs %.3f ms a command (median of the rounds' differences), one fdatasync "
            "of the disk %.3f ms: %.2f fdatasyncs a command\n",
            setting.what, onDisk.size(), Median(onDisk), Median(inMemory), difference, sync,
            sync > 0 ? difference / sync : 0);
    }
    printf("  load average after: %s\n", LoadAverage().c_str());
    std::filesystem::remove_all(memory);
}

}  // namespace

int main(int argc, char* argv[]) {
    char tmpl[] = "/tmp/spooler-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
    if (argc > 1 && strcmp(argv[1], "durability") == 0) {
        printf("What durability costs a command (alternated rounds, medians):\n");
        Durability(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7);
        std::filesystem::remove_all(dir);
        return 0;
    }

    printf(
        "Commands per second (status requests, emulator pacing both directions at the line "
        "speed):\n");
    Throughput(9600, 30);
    Throughput(115200, 200);
    Throughput(9600, 200, true);
    printf("The same over the network (a real ser2net in front of the emulator's pty):\n");
    Throughput(9600, 30, false, true);
    Throughput(115200, 200, false, true);

    printf("Spooler mode:\n");
    {
        sim::Options o;
        o.zeroDelay = true;
        sim::Runner runner;
        std::string error;
        if (runner.Start(o, &error))
            DirectoryMode({"-p", runner.SlavePath()}, "external emulator (zero delay)", true);
        else
            printf("  emulator: %s\n", error.c_str());
    }
    DirectoryMode({"-p", "sim"}, "built-in controller (-p sim, 9600 baud)", true);

    printf("What durability costs a command (alternated rounds, medians):\n");
    Durability(7);

    std::filesystem::remove_all(dir);
    return 0;
}
