// A scripted server on a loopback TCP port: each connection it accepts is handed to the script on
// a thread of its own. Helpers read and write the connection with a time limit.
#pragma once
#include <functional>
#include <string>
#include <thread>

class TcpServer {
public:
    using Script = std::function<void(int fd)>;

    ~TcpServer();
    // Listens on 127.0.0.1 (a free port) and serves one connection with script. false on failure.
    bool Start(Script script);
    int port() const { return port_; }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    // Waits for the script to end (the connection is closed then).
    void Join();

    static void Send(int fd, const std::string& bytes);
    // Reads until count bytes came, the peer closed, or nothing came for timeoutMs.
    static std::string Receive(int fd, std::size_t count, int timeoutMs = 2000);
    // Reads until the text ends with tail (or as Receive gives up).
    static std::string ReceiveUntil(int fd, const std::string& tail, int timeoutMs = 2000);

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};
