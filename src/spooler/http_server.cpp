// HTTP mode's transport over cpp-httplib: a fixed pool of threads, one connection each.
#include "spooler/http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <strings.h>
#include <thread>

#include <httplib.h>

#include "util/os.h"

namespace httpmode {

namespace {

constexpr size_t BodyLimit = 1 << 20;  // bytes of a request body
constexpr int Workers = 32;            // connections served at once
constexpr int IdleSeconds = 5;         // a connection silent this long is closed

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

void Apply(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.contentType.empty()) res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace

size_t Request::Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& h : headers) n += SameName(h.first, name) ? 1 : 0;
    return n;
}

std::string Request::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (SameName(h.first, name)) return h.second;
    return "";
}

void Reply::Set(const std::string& name, const std::string& value) {
    for (auto& h : headers)
        if (SameName(h.first, name)) {
            h.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

struct Server::Impl {
    httplib::Server http;
    std::thread thread;
    Handler handler;
    ServerOptions options;
};

Server::Server() : impl_(new Impl) {}

Server::~Server() {
    Stop();
    delete impl_;
}

int Server::Listen(const ServerOptions& options, Handler handler, std::string* error) {
    impl_->options = options;
    impl_->handler = std::move(handler);
    httplib::Server& http = impl_->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(Workers); };
    // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which would let a second
    // spooler share the port and take half of the requests.
    http.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_payload_max_length(BodyLimit);
    http.set_keep_alive_max_count(100);
    http.set_keep_alive_timeout(IdleSeconds);
    http.set_read_timeout(IdleSeconds, 0);
    http.set_write_timeout(IdleSeconds, 0);
    Impl* impl = impl_;
    auto route = [impl](const httplib::Request& req, httplib::Response& res) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        size_t q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) {
            // The library adds these of its own.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT")
                continue;
            r.headers.emplace_back(name, value);
        }
        r.body = req.body;
        r.remoteAddr = req.remote_addr;
        // This transport holds its thread until the reply comes.
        std::promise<Reply> promise;
        std::future<Reply> future = promise.get_future();
        impl->handler(r, [&promise](Reply reply) { promise.set_value(std::move(reply)); });
        Apply(future.get(), res);
    };
    http.Get(".*", route);
    http.Options(".*", route);
    http.Post(".*", route);
    http.Put(".*", route);
    http.Patch(".*", route);
    http.Delete(".*", route);
    http.set_error_handler([impl](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || !impl->options.errorReply) return;
        int status = res.status;
        std::string reason = status == 413 ? "El pedido supera " + std::to_string(BodyLimit) +
                                                 " bytes"
                                           : "Pedido no aceptado";
        Apply(impl->options.errorReply(status, reason), res);
        res.status = status;
    });
    int bound = options.port == 0 ? http.bind_to_any_port(options.host)
                                  : (http.bind_to_port(options.host, options.port) ? options.port
                                                                                   : -1);
    if (bound <= 0) {
        *error = strerror(errno);
        return -1;
    }
    return bound;
}

void Server::Start() {
    impl_->thread = os::StartWorker([this] { impl_->http.listen_after_bind(); });
}

void Server::Stop() {
    impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace httpmode
