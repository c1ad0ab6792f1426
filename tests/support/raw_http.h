// Raw HTTP/1.1 over TCP for the tests and the benchmark: connections from a chosen loopback
// address (127.0.0.x count apart as clients), requests written byte for byte, replies read as they
// come; every wait is a poll with a bound.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.h"

// One reply as it came: the status, the header lines as sent, the body.
struct RawReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const auto& h : headers) n += strcasecmp(h.first.c_str(), name.c_str()) == 0;
        return n;
    }
    std::string Header(const std::string& name) const {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return "";
    }
    // The error's status in the program's JSON form, or 0.
    int ErrorStatus() const {
        nlohmann::json e = nlohmann::json::parse(body, nullptr, false);
        return e.is_object() && e.contains("error") ? e["error"].value("status", 0) : 0;
    }
};

// Parses one reply at the start of bytes; the bytes it took, or 0 while it is incomplete.
inline size_t ParseReply(const std::string& bytes, RawReply* reply) {
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    RawReply r;
    std::string head = bytes.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string status = head.substr(0, lineEnd);
    if (status.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    r.status = atoi(status.c_str() + 9);
    for (size_t p = lineEnd; p != std::string::npos && p < head.size();) {
        size_t next = head.find("\r\n", p + 2);
        std::string line =
            head.substr(p + 2, next == std::string::npos ? std::string::npos : next - p - 2);
        size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), value);
        p = next;
    }
    size_t length = static_cast<size_t>(atol(r.Header("Content-Length").c_str()));
    if (bytes.size() < end + 4 + length) return 0;
    r.body = bytes.substr(end + 4, length);
    *reply = r;
    return end + 4 + length;
}

// A connection of our own making from a chosen loopback address; every wait polls with a bound.
class Raw {
public:
    Raw() = default;
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    ~Raw() { Close(); }

    bool Connect(const std::string& from, int port) {
        Close();
        ended_ = false;
        in_.clear();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        return fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
               connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    bool Send(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // One read once bytes are there: what arrived together. Empty at the end of the
    // connection or after timeoutMs.
    std::string ReadOnce(int timeoutMs) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return "";
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            ended_ = true;
            return "";
        }
        return std::string(buf, static_cast<size_t>(n));
    }
    // Reads until a whole reply is in; false when the connection ends or timeoutMs passes first.
    bool Read(RawReply* reply, int timeoutMs) {
        Deadline deadline(timeoutMs);
        for (;;) {
            if (size_t used = ParseReply(in_, reply); used > 0) {
                in_.erase(0, used);
                return true;
            }
            int left = deadline.LeftMs();
            if (left <= 0 || ended_) return false;
            in_ += ReadOnce(left);
        }
    }
    // Whether the server closed the connection without a byte of reply within timeoutMs.
    bool ClosedUnanswered(int timeoutMs) {
        Deadline deadline(timeoutMs);
        while (!ended_) {
            int left = deadline.LeftMs();
            if (left <= 0) return false;
            in_ += ReadOnce(left);
        }
        return in_.empty();
    }
    // Whether nothing has come from the server, not even the end of the connection.
    bool Silent() {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0 && in_.empty();
    }
    // Whether the server has ended the connection (seen by a read).
    bool Ended() const { return ended_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool ended_ = false;
    std::string in_;
};

inline std::string Address(int last) {
    return "127.0.0." + std::to_string(last);
}

inline std::string StatusRequest() {
    return "GET /v1/status HTTP/1.1\r\nHost: spooler\r\n\r\n";
}

inline std::string PostRequest(const std::string& body, const std::string& extra = "") {
    return "POST /v1/jobs HTTP/1.1\r\nHost: spooler\r\nContent-Type: text/plain\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
