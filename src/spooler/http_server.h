// HTTP mode's transport: listens, reads requests within the limits below, hands each to the
// program's handler and sends the reply it gives, now or later (a synchronous job's reply comes
// when the job ends). What the requests mean is the handler's business (http.cpp).
//
// Limits: a request's headers and body must arrive whole within RequestSeconds of its first byte
// (however slowly each byte comes); headers over HeaderLimit bytes are refused with 431, a body
// over BodyLimit with 413 whether it is sent with a length or in chunks, and never reaches the
// handler; a connection silent for IdleSeconds between requests is closed; one address holds at
// most ConnectionsPerAddress connections at once, further ones are closed at once (a connection
// whose request is with the handler does not count until its reply has gone). A request that
// waits for its reply costs no thread.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace httpmode {

inline constexpr size_t BodyLimit = 1 << 20;    // bytes of a request body
inline constexpr size_t HeaderLimit = 8 << 10;  // bytes of the request line and headers
inline constexpr int RequestSeconds = 10;       // from a request's first byte to its last
inline constexpr int IdleSeconds = 5;           // between requests on a kept connection
inline constexpr int ConnectionsPerAddress = 16;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;    // the target up to '?', as sent (not decoded)
    std::string query;   // after '?', or empty
    HeaderList headers;  // in the order received, names as sent
    std::string body;
    std::string remoteAddr;  // numeric; an IPv4-mapped IPv6 address as the IPv4 one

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
    // Lines for the program's log: requests the transport refused, an address held to its
    // limit. Text from outside is quoted with its control bytes shown escaped.
    std::function<void(const std::string& line)> log;
    // Requests answered at once without waiting on the disk (status, page): the handler is called
    // for them on a thread of their own, never behind a queue of jobs being stored.
    std::function<bool(const Request&)> quick;
    // HTTPS: the certificate chain and its private key, PEM text; both empty: plain HTTP.
    std::string certificatePem;
    std::string keyPem;
};

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds; the port bound, or -1 with *error set.
    int Listen(const ServerOptions& options, Handler handler, std::string* error);
    // Serves on threads of its own until Stop.
    void Start();
    // Stops taking connections, lets replies already given leave (a second at most), and ends
    // the threads.
    void Stop();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace httpmode
