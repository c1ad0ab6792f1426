/*
 * Serves one loopback connection with a script on a background thread. Start binds and listens
 * before it creates the thread, so a client can connect as soon as it returns true. The destructor
 * joins the thread before closing the listening socket, because the thread still polls and accepts
 * on it.
 */
#include "support/tcp_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

TcpServer::~TcpServer() {
    Join();
    if (listen_ >= 0) close(listen_);
}

bool TcpServer::Start(Script script) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    int fd = listen_;
    thread_ = std::thread([fd, script] {
        pollfd p{fd, POLLIN, 0};
        // The 10 s bound lets Join return even if no client ever connects.
        if (poll(&p, 1, 10000) <= 0) return;  // nobody came
        int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        script(conn);
        close(conn);
    });
    return true;
}

void TcpServer::Join() {
    if (thread_.joinable()) thread_.join();
}

void TcpServer::Send(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a closed peer
        // into an error return where SIGPIPE would end the test program.
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::string TcpServer::Receive(int fd, std::size_t count, int timeoutMs) {
    std::string out;
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        char buffer[512];
        ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string TcpServer::ReceiveUntil(int fd, const std::string& tail, int timeoutMs) {
    std::string out;
    while (out.size() < tail.size() ||
           out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        // One byte at a time, so that nothing after tail is consumed; timeoutMs therefore bounds
        // the gap before each byte, not the whole read.
        std::string more = Receive(fd, 1, timeoutMs);
        if (more.empty()) break;
        out += more;
    }
    return out;
}
