/*
 * Runs the ser2net program as a child process in front of one device. Start writes a configuration
 * with two freshly picked ports into a temporary folder, forks, and polls until both ports listen
 * or the child ends. Stop ends and reaps the child, then removes the folder; pid_ and dir_ record
 * what is left to undo, so it may run twice or after a failed Start.
 */
#include "support/ser2net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/wait.h"

namespace {

// A port that nothing listens on now (the kernel's choice for an ephemeral bind).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed struct leaves the port at 0, so the kernel picks one and getsockname has to read
    // it back. The result stays 0 if a step fails.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// True when a socket listens on 127.0.0.1:port (read from the kernel's table, so that the test
// does not open a session, and with it the device, just to look).
bool Listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        // State 0A is TCP_LISTEN. The table's heading line matches neither field and is passed
        // over.
        if (address == local && state == "0A") return true;
    }
    return false;
}

void Pause(int ms) {
    poll(nullptr, 0, ms);
}

}  // namespace

bool Ser2net::Installed() {
    return access(kProgram, X_OK) == 0;
}

bool Ser2net::Start(const std::string& device, std::string* error) {
    char dir[] = "/tmp/ser2net-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *error = "no temporary folder";
        return false;
    }
    dir_ = dir;
    rawPort_ = FreePort();
    rfcPort_ = FreePort();
    std::ostringstream c;
    // chardelay off: ser2net would otherwise hold what the device sends for a few character
    // times, hoping to fill a bigger packet, and every answer would come that much later.
    c << "%YAML 1.1\n---\n"
      << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
      << "  connector: serialdev," << device << ",9600n81,local\n"
      << "  options:\n    chardelay: false\n"
      << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort_ << "\n"
      << "  connector: serialdev," << device << ",9600n81,local\n"
      << "  options:\n    chardelay: false\n";
    config_ = c.str();
    std::string path = dir_ + "/ser2net.yaml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child is started.
    std::ofstream(path) << config_;
    std::string log = dir_ + "/ser2net.log", pidFile = dir_ + "/ser2net.pid";
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(kProgram, kProgram, "-n", "-u", "-c", path.c_str(), "-P", pidFile.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    if (pid_ < 0) {
        *error = "fork failed";
        return false;
    }
    bool ended = false;
    testing::AssertionResult listening = WaitUntil(
        [&] {
            int status = 0;
            // This also reaps a child that has ended, so pid_ is reset below to keep Stop from
            // signalling a number that may belong to another process.
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || (Listening(rawPort_) && Listening(rfcPort_));
        },
        kEventMs, "ser2net to listen");
    if (ended) {
        pid_ = -1;
        *error = "ser2net ended at start: " + ReadFile(log);
        return false;
    }
    if (listening) return true;
    *error = listening.message();
    Stop();
    return false;
}

void Ser2net::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        // Up to 100 looks 20 ms apart give the child about 2 s to end by itself before SIGKILL.
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) Pause(20);
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        // rmdir removes only an empty folder, so the files go first.
        for (const char* name : {"/ser2net.yaml", "/ser2net.log", "/ser2net.pid"})
            unlink((dir_ + name).c_str());
        rmdir(dir_.c_str());
        dir_.clear();
    }
}
