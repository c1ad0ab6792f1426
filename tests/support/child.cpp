#include "support/child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wait.h"

bool Child::Start(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd) {
    // A child object serves one run after another.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    CloseInput();
    if (out >= 0) close(out);
    out = -1;
    output.clear();
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    pid_t parent = getpid();
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. A session of its own: no
        // controlling terminal, so keys come from the standard input that the test writes to.
        setsid();
        // A test that dies (a crash, a time-out's SIGKILL) takes its program with it: a spooler
        // left behind would keep reopening a device path that another test's emulator may get.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(125);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (uid != static_cast<uid_t>(-1)) {
            if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                _exit(125);
            umask(007);
        }
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    in = inPipe[1];
    out = outPipe[0];
    return true;
}

bool Child::WaitOutput(const std::string& text, int timeoutMs) {
    Deadline deadline(timeoutMs);
    while (output.find(text) == std::string::npos) {
        int left = deadline.LeftMs();
        if (left <= 0 || out < 0) return false;
        struct pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) {
            close(out);
            out = -1;
            return output.find(text) != std::string::npos;
        }
        output.append(buf, static_cast<size_t>(n));
    }
    return true;
}

int Child::Wait(int timeoutMs) {
    if (pid < 0) return -1;
    int status = 0;
    // The output is read meanwhile: a child whose pipe is full would block in its writes.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    Deadline deadline(timeoutMs);
    bool exited = false;
    while (!exited) {
        int left = deadline.LeftMs();
        if (left <= 0) break;
        struct pollfd p[2] = {{pidfd, POLLIN, 0}, {out, POLLIN, 0}};
        int n = out >= 0 ? 2 : 1;
        if (pidfd < 0) {  // no pidfd: look at the child every 10 ms
            p[0].fd = -1;
            if (out < 0) left = std::min(left, 10);
        }
        if (poll(p, static_cast<nfds_t>(n), pidfd < 0 ? std::min(left, 10) : left) < 0 &&
            errno != EINTR)
            break;
        if (out >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            ssize_t r = read(out, buf, sizeof buf);
            if (r > 0)
                output.append(buf, static_cast<size_t>(r));
            else if (r == 0) {
                close(out);
                out = -1;
            }
        }
        exited = pidfd >= 0 ? (p[0].revents & POLLIN) != 0 : waitpid(pid, &status, WNOHANG) == pid;
    }
    if (pidfd >= 0) close(pidfd);
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    if (pidfd >= 0) waitpid(pid, &status, 0);
    pid = -1;
    // Collect what is left of the output.
    if (out >= 0) {
        char buf[4096];
        ssize_t r;
        while ((r = read(out, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(r));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Child::CloseInput() {
    if (in >= 0) close(in);
    in = -1;
}

void Child::Signal(int sig) {
    if (pid > 0) kill(pid, sig);
}

Child::~Child() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    CloseInput();
    if (out >= 0) close(out);
}
