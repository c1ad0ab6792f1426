// A real ser2net (the Debian package's /usr/sbin/ser2net) in front of a device, for end-to-end
// tests and the port benchmark: it listens on two free loopback ports, one raw TCP and one RFC 2217.
#pragma once
#include <sys/types.h>

#include <string>

class Ser2net {
public:
    static constexpr const char* kProgram = "/usr/sbin/ser2net";
    static bool Installed();

    ~Ser2net() { Stop(); }
    // Starts it for device (at 9600 8N1 until a client says otherwise) and waits until it listens.
    bool Start(const std::string& device, std::string* error);
    void Stop();

    std::string SocketUrl() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }
    std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_); }
    // The configuration it runs with (for reading in a failure message).
    const std::string& Config() const { return config_; }

private:
    pid_t pid_ = -1;
    int rawPort_ = 0, rfcPort_ = 0;
    std::string dir_, config_;
};
