// Runs a program (the spooler, mostly) as a child process in a directory of its own, with pipes on
// its standard input and output; every wait blocks (poll), none spins.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct Child {
    pid_t pid = -1;
    // When set (the caller being root), the child runs as this user with gid as its only group,
    // and with the umask of a service whose files its group shares (007).
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    int in = -1;         // the child's standard input (write end)
    int out = -1;        // the child's standard output (read end)
    std::string output;  // what has been read of it so far

    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd);
    // Reads output until it holds text; false after timeoutMs or at its end without it.
    bool WaitOutput(const std::string& text, int timeoutMs);
    // Waits for the exit: the exit status, 128 + signal when killed by one, -1 on time-out (the
    // child is then killed).
    int Wait(int timeoutMs);
    void CloseInput();
    void Signal(int sig);
    ~Child();
};
