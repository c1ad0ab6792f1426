// A relay between a program and the controller emulator's TCP server, standing for the device
// server and the network (or, for a tty, the cable) between them. Each connection the program
// makes to the relay's port, and each pseudo-terminal the relay serves, is carried, bytes as they
// are, over a connection of its own to the emulator. The relay can drop the line (the device or
// the server goes away: everything closed, nothing listens) and go silent both ways while it goes
// on accepting connections (a device server that lost power, a NAT that forgot the connection):
// bytes are then read and thrown away, and the connections that were open when the silence began
// never carry anything again; those accepted meanwhile carry bytes once the silence ends.
// Every method may be called from any thread (an emulator's trace, for one).
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LineRelay {
public:
    // Carries to the emulator listening on 127.0.0.1:upstreamPort.
    explicit LineRelay(int upstreamPort);
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // Listens on 127.0.0.1:port (0: a free port; after Drop, the same port again). false on failure.
    bool Listen(int port = 0);
    int port() const { return port_; }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    // A new pseudo-terminal carried to the emulator: the path of its slave, "" on failure.
    std::string OpenPty();
    // The line goes away: every connection and the pseudo-terminal closed, nothing listens.
    void Drop();
    // Silence both ways starts (the connections open now are dead for good) or ends.
    void SetSilent(bool silent);

    // Connections accepted so far, and the monotonic time (ms, NowMs of the tests) of each.
    std::vector<double> Accepted() const;
    // Waits until at least n connections were accepted, at most timeoutMs; true when they were.
    bool WaitAccepted(std::size_t n, int timeoutMs) const;

private:
    struct Link;
    void Serve();
    void Do(std::function<void()> command);  // runs command on the relay's thread, waits for it
    void CloseLink(Link& link);

    int upstreamPort_;
    int port_ = 0;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    bool stop_ = false;
    bool silent_ = false;
    std::vector<std::unique_ptr<Link>> links_;  // only the relay's thread touches them
    std::thread thread_;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::function<void()>> commands_;
    std::size_t done_ = 0, posted_ = 0;
    std::vector<double> accepted_;
};
