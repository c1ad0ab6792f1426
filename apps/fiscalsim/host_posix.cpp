/*
 * Ending signals become bytes in a pipe, so that the single poll() in ServeOrders waits for them
 * and for typed orders together. WatchEndRequests has to run first: it creates the pipe that
 * OnSignal writes to and ServeOrders polls. MakeLink and RemoveLink share no state with that part;
 * both examine the link itself, not what it leads to.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host.h"

namespace fiscalsim {
namespace {

int g_signalPipe[2] = {-1, -1};

// Runs in the middle of whatever the signal interrupted, so it keeps to write(), which is
// async-signal-safe, and puts errno back for code about to read its own.
void OnSignal(int) {
    int saved = errno;
    char c = 1;
    ssize_t r = write(g_signalPipe[1], &c, 1);
    (void)r;
    errno = saved;
}

}  // namespace

bool HasPseudoTerminals() {
    return true;
}

bool WatchEndRequests(std::string* error) {
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a closed pipe or connection then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
    struct stat st;
    // lstat() also finds a link whose target is gone, left by an earlier run; stat() would report
    // nothing there and symlink() would then fail.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = link + " ya existe y no es un enlace simbólico; no se toca";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        *error = "no se puede crear el enlace " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
    char points[256];
    // readlink() adds no terminator, hence the byte held back for it.
    ssize_t n = readlink(link.c_str(), points, sizeof points - 1);
    if (n > 0) {
        points[n] = 0;
        if (target == points) unlink(link.c_str());
    }
}

void ServeOrders(const std::function<void(const std::string&)>& order) {
    bool watchInput = true;
    std::string line;
    for (;;) {
        struct pollfd p[2] = {{g_signalPipe[0], POLLIN, 0},
                              {0, static_cast<short>(watchInput ? POLLIN : 0), 0}};
        // After the end of the input only the pipe is polled: an exhausted descriptor counts as
        // readable at once, and the loop would spin.
        int r = poll(p, watchInput ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        // An end request wins over input that is ready in the same round.
        if (r < 0 || p[0].revents) break;
        if (watchInput && p[1].revents) {
            char buf[256];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) {
                watchInput = false;  // no more orders; keep serving
                continue;
            }
            // line outlives each read, so an order split between two reads is joined; characters
            // beyond the 200th are dropped.
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                        line.pop_back();
                    order(line);
                    line.clear();
                } else if (line.size() < 200) {
                    line += buf[i];
                }
            }
        }
    }
}

}  // namespace fiscalsim
