// HTTP mode's transport: listens, reads requests within the limits below, hands each to the
// program's handler and sends the reply it gives, now or later (a synchronous job's reply comes
// when the job ends). What the requests mean is the handler's business (http.cpp).
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace httpmode {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;   // the target up to '?', as sent
    std::string query;  // after '?', or empty
    HeaderList headers; // in the order received, names as sent
    std::string body;
    std::string remoteAddr;

    // Header names are compared without regard to case.
    bool Has(const std::string& name) const { return Count(name) > 0; }
    size_t Count(const std::string& name) const;
    std::string Header(const std::string& name) const;  // the first value, or empty
};

struct Reply {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    HeaderList headers;  // further headers (Location, Retry-After, WWW-Authenticate, ...)

    // Sets a header, replacing one of the same name.
    void Set(const std::string& name, const std::string& value);
};

// Sends the reply of one request; call it exactly once, from any thread.
using Respond = std::function<void(Reply)>;
using Handler = std::function<void(const Request&, Respond)>;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free one
    // Replies that the transport itself gives (a body over the limit, a request that takes too
    // long), in the program's form of an error.
    std::function<Reply(int status, const std::string& reason)> errorReply;
};

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds; the port bound, or -1 with *error set.
    int Listen(const ServerOptions& options, Handler handler, std::string* error);
    // Serves on a thread of its own until Stop.
    void Start();
    void Stop();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace httpmode
