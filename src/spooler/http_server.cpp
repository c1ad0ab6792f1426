// HTTP mode's transport over Boost.Asio and Boost.Beast. One thread reads and writes every
// connection without blocking in any of them; a connection whose request waits for its reply
// holds no thread. The handler runs on a small pool of its own (a job is stored with a disk sync
// before it is answered), quick requests on another, and a reply given later is posted back to
// the I/O thread, which writes it in one piece.
#include "spooler/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "spooler/http_wire.h"
#include "util/os.h"

namespace httpmode {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket>;

namespace {

constexpr int HandlerThreads = 4;  // handler calls at once (a job's store write among them)
constexpr int WriteSeconds = 10;   // a reply must have left by then
constexpr int LingerSeconds = 2;   // after the last reply, what the client still sends is dropped
constexpr auto StopGrace = std::chrono::seconds(1);

// Every connection is a descriptor: take all the process may have.
void RaiseOpenFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The peer's address as counted and shown: an IPv4-mapped IPv6 address as the IPv4 one.
std::string Numeric(const tcp::endpoint& endpoint) {
    asio::ip::address a = endpoint.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a.to_string();
}

// The client's body may be held back until its headers are acknowledged (a client that writes
// them apart, under Nagle's rule); on a kept connection the kernel would wait up to 40 ms to send
// that acknowledgement with the reply. It goes now. (Linux; elsewhere nothing.)
void AcknowledgeNow(tcp::socket& socket) {
#ifdef TCP_QUICKACK
    int one = 1;
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)socket;
#endif
}

std::string TooMany(const std::string& address) {
    return "Demasiadas conexiones desde " + address + " (" + std::to_string(ConnectionsPerAddress) +
           " a la vez): las siguientes se cierran al llegar";
}

// Failures of accept() that pass once descriptors or memory are given back.
bool Exhausted(const error_code& e) {
    if (e.category() != boost::system::system_category()) return false;
    return e.value() == EMFILE || e.value() == ENFILE || e.value() == ENOBUFS ||
           e.value() == ENOMEM;
}

// Connections per address, and whether the refusal of one more has been logged since the
// address was last under its limit. Sessions end on any thread, hence the lock.
class AddressCounts {
public:
    // false when the address is at its limit; *log says whether to tell it.
    bool Take(const std::string& address, bool* log) {
        std::lock_guard<std::mutex> lock(mu_);
        Entry& e = map_[address];
        *log = false;
        if (e.count >= ConnectionsPerAddress) {
            *log = !e.told;
            e.told = true;
            return false;
        }
        ++e.count;
        return true;
    }
    void Give(const std::string& address) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = map_.find(address);
        if (it == map_.end()) return;
        if (--it->second.count <= 0)
            map_.erase(it);
        else
            it->second.told = false;
    }

private:
    struct Entry {
        int count = 0;
        bool told = false;
    };
    std::mutex mu_;
    std::map<std::string, Entry> map_;
};

// Member order matters: the sessions that the I/O context may still hold when it is destroyed
// use the counts and the TLS context, so those are declared (and live) before it.
struct Core {
    ServerOptions options;
    Handler handler;
    AddressCounts counts;
    std::mutex pendingMu;
    std::condition_variable pendingCv;
    int pending = 0;  // requests handed to the handler whose reply has not left yet
    std::optional<asio::ssl::context> tls;

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    bool acceptTroubleTold = false;   // I/O thread
    bool stopping = false;            // I/O thread
    std::array<char, 16384> dropped;  // what lingering connections send; I/O thread only
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::thread_pool> handlers;
    std::optional<asio::thread_pool> quickHandlers;
    std::thread ioThread;
    bool started = false;
    bool stopped = false;

    void Accept();
    void Log(const std::string& line) {
        if (options.log) options.log(line);
    }
    void Dispatch(Request request, Respond respond);
    void ReplyLeft() {
        std::lock_guard<std::mutex> lock(pendingMu);
        --pending;
        pendingCv.notify_all();
    }
};

// One connection, plain or TLS; lives as long as an operation, a timer or an unanswered
// request holds it.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
    static constexpr bool Tls = std::is_same_v<Stream, TlsStream>;

public:
    Session(Core* server, Stream stream, std::string remote)
        : server_(server),
          stream_(std::move(stream)),
          remote_(std::move(remote)),
          timer_(server->io) {}
    ~Session() {
        if (counted_) server_->counts.Give(remote_);
    }

    void Start() {
        if constexpr (Tls) {
            Arm(RequestSeconds, Expiry::Close);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code e) {
                                        self->Disarm();
                                        if (!e) return self->ReadRequest();
                                        if (!self->timedOut_ && e != asio::error::eof)
                                            self->server_->Log("Conexion TLS fallida desde " +
                                                               self->remote_ + ": " + e.message());
                                        self->Close();
                                    });
        } else {
            ReadRequest();
        }
    }

private:
    // What a timer's expiry does: close the connection, or end the read so that 408 goes out.
    enum class Expiry { Close, Refuse };

    tcp::socket& Socket() {
        if constexpr (Tls)
            return stream_.next_layer();
        else
            return stream_;
    }

    void Arm(int seconds, Expiry what) {
        timedOut_ = false;
        unsigned generation = ++generation_;
        timer_.expires_after(std::chrono::seconds(seconds));
        timer_.async_wait([self = this->shared_from_this(), generation, what](error_code e) {
            if (e || generation != self->generation_) return;  // disarmed or armed anew
            self->timedOut_ = true;
            error_code ignored;
            if (what == Expiry::Refuse)
                self->Socket().cancel(ignored);
            else
                self->Socket().close(ignored);
        });
    }
    void Disarm() {
        ++generation_;
        timer_.cancel();
    }

    // A new request: the wait for its first byte is the idle time; from that byte on, the whole
    // request has RequestSeconds, however its bytes are spread.
    void ReadRequest() {
        if (server_->stopping) return Close();
        parser_.emplace();
        wire::Limit(*parser_);
        if (buffer_.size() > 0) return ReadHeader();  // the client sent it with the last one
        Arm(IdleSeconds, Expiry::Close);
        stream_.async_read_some(buffer_.prepare(1024),
                                [self = this->shared_from_this()](error_code e, size_t n) {
                                    self->Disarm();
                                    if (e) return self->Close();
                                    self->buffer_.commit(n);
                                    self->ReadHeader();
                                });
    }

    void ReadHeader() {
        Arm(RequestSeconds, Expiry::Refuse);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](error_code e, size_t) { self->OnHeader(e); });
    }

    void OnHeader(error_code e) {
        if (e) return Failed(e);
        wire::Verdict verdict = wire::JudgeHeader(*parser_);
        if (verdict.status > 0) return Refuse(verdict.status, verdict.reason);
        if (parser_->is_done()) return Dispatch();
        AcknowledgeNow(Socket());
        if (wire::ExpectsContinue(*parser_)) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(out_),
                              [self = this->shared_from_this()](error_code e, size_t) {
                                  if (e) return self->Failed(e);
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code e, size_t) {
                             if (e) return self->Failed(e);
                             self->Dispatch();
                         });
    }

    void Failed(error_code e) {
        if (timedOut_)
            return Refuse(408, "El pedido no llego completo en " + std::to_string(RequestSeconds) +
                                   " segundos");
        wire::Verdict verdict = wire::ReadFailed(e);
        if (verdict.status < 0) return Close();
        Refuse(verdict.status, verdict.reason);
    }

    // The transport's own refusal; the connection ends after it.
    void Refuse(int status, const std::string& reason) {
        std::string line = parser_ ? wire::RequestLine(*parser_) : "";
        server_->Log("Pedido rechazado desde " + remote_ + (line.empty() ? "" : ": " + line) +
                     ": " + std::to_string(status) + " " + reason);
        head_ = false;
        Send(wire::Refusal(server_->options, status, reason), true);
    }

    void Dispatch() {
        Disarm();
        keepAlive_ = parser_->get().keep_alive();
        head_ = parser_->get().method() == http::verb::head;
        Request request = wire::TakeRequest(*parser_, remote_);
        parser_.reset();
        if (buffer_.size() == 0) buffer_.shrink_to_fit();  // a waiting request keeps little
        awaiting_ = true;
        // A request with the handler no longer counts against its address: a client that gave
        // up waiting for its job and asks again is not shut out by its own earlier requests.
        server_->counts.Give(remote_);
        counted_ = false;
        // Called once from any thread; the write is the I/O thread's.
        auto once = std::make_shared<std::atomic<bool>>(false);
        Respond respond = [self = this->shared_from_this(), once](Reply reply) {
            if (once->exchange(true)) return;
            asio::post(self->server_->io, [self, reply = std::move(reply)]() mutable {
                self->Send(std::move(reply), !self->keepAlive_);
            });
        };
        server_->Dispatch(std::move(request), std::move(respond));
    }

    // The reply in one write: a small one leaves in one segment, and no part of it waits for
    // the client's acknowledgement of another.
    void Send(Reply reply, bool close) {
        closeAfter_ = close || server_->stopping;
        if (!counted_ && !closeAfter_) {  // to be kept, the connection counts again
            bool tell = false;
            counted_ = server_->counts.Take(remote_, &tell);
            closeAfter_ = !counted_;
            if (tell) server_->Log(TooMany(remote_));
        }
        out_ = wire::Serialize(reply, closeAfter_, head_);
        Arm(WriteSeconds, Expiry::Close);
        asio::async_write(
            stream_, asio::buffer(out_),
            [self = this->shared_from_this()](error_code e, size_t) { self->OnSent(e); });
    }

    void OnSent(error_code e) {
        Disarm();
        std::string().swap(out_);
        if (awaiting_) {
            awaiting_ = false;
            server_->ReplyLeft();
        }
        if (e) return Close();
        if (closeAfter_) return Linger();
        ReadRequest();
    }

    // After the last reply: our side ends, and what the client still sends (the rest of a body
    // refused early) is read and dropped for a moment, so that the reply is not lost to a reset.
    void Linger() {
        Arm(LingerSeconds, Expiry::Close);
        if constexpr (Tls) {
            stream_.async_shutdown([self = this->shared_from_this()](error_code) {
                if (!self->Socket().is_open()) return;
                self->Drop(true);
            });
        } else {
            Drop(true);
        }
    }
    void Drop(bool first) {
        error_code ignored;
        if (first) Socket().shutdown(tcp::socket::shutdown_send, ignored);
        Socket().async_read_some(asio::buffer(server_->dropped),
                                 [self = this->shared_from_this()](error_code e, size_t) {
                                     if (e) return self->Close();
                                     self->Drop(false);
                                 });
    }

    void Close() {
        Disarm();
        error_code ignored;
        Socket().close(ignored);
    }

    Core* server_;
    Stream stream_;
    const std::string remote_;
    asio::steady_timer timer_;
    unsigned generation_ = 0;  // of the timer's arming; an older expiry is ignored
    bool timedOut_ = false;
    boost::beast::flat_buffer buffer_;
    std::optional<wire::Parser> parser_;
    std::string out_;
    bool keepAlive_ = false;
    bool head_ = false;
    bool closeAfter_ = false;
    bool awaiting_ = false;  // a request is with the handler
    bool counted_ = true;    // against its address's limit
};

}  // namespace

void Core::Accept() {
    acceptor.async_accept([this](error_code e, tcp::socket socket) {
        if (stopping || e == asio::error::operation_aborted) return;
        if (e) {
            if (!Exhausted(e)) return Accept();  // the client went before it was taken
            if (!acceptTroubleTold) Log("No se aceptan conexiones por ahora: " + e.message());
            acceptTroubleTold = true;
            acceptRetry.expires_after(std::chrono::milliseconds(200));
            acceptRetry.async_wait([this](error_code w) {
                if (!w) Accept();
            });
            return;
        }
        acceptTroubleTold = false;
        error_code ignored;
        tcp::endpoint peer = socket.remote_endpoint(ignored);
        if (ignored) return Accept();
        std::string address = Numeric(peer);
        bool tell = false;
        if (!counts.Take(address, &tell)) {
            if (tell) Log(TooMany(address));
            socket.close(ignored);
            return Accept();
        }
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls)
            std::make_shared<Session<TlsStream>>(this, TlsStream(std::move(socket), *tls), address)
                ->Start();
        else
            std::make_shared<Session<tcp::socket>>(this, std::move(socket), address)->Start();
        Accept();
    });
}

void Core::Dispatch(Request request, Respond respond) {
    {
        std::lock_guard<std::mutex> lock(pendingMu);
        ++pending;
    }
    bool quick = options.quick && options.quick(request);
    asio::post(quick ? *quickHandlers : *handlers,
               [this, request = std::move(request), respond = std::move(respond)] {
                   try {
                       handler(request, respond);
                   } catch (const std::exception& e) {
                       Log(std::string("Error al atender un pedido: ") + e.what());
                       respond(wire::Refusal(options, 500, "Error interno del spooler"));
                   }
               });
}

struct Server::Impl : Core {};

Server::Server() : impl_(new Impl) {}

Server::~Server() {
    Stop();
    delete impl_;
}

int Server::Listen(const ServerOptions& options, Handler handler, std::string* error) {
    Impl& s = *impl_;
    s.options = options;
    s.handler = std::move(handler);
    RaiseOpenFileLimit();
    error_code e;
    tcp::resolver resolver(s.io);
    auto found = resolver.resolve(options.host, std::to_string(options.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, e);
    if (e || found.empty()) {
        *error = e ? e.message() : "no address";
        return -1;
    }
    tcp::endpoint endpoint = found.begin()->endpoint();
    s.acceptor.open(endpoint.protocol(), e);
    // SO_REUSEADDR alone: a port left in TIME_WAIT is taken again, but a second spooler cannot
    // share a port that one listens on.
    if (!e) s.acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) s.acceptor.bind(endpoint, e);
    if (!e) s.acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
        *error = e.message();
        return -1;
    }
    if (!options.certificatePem.empty() || !options.keyPem.empty()) {
        s.tls.emplace(asio::ssl::context::tls_server);
        asio::ssl::context& tls = *s.tls;
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
        tls.set_options(asio::ssl::context::default_workarounds |
                        asio::ssl::context::single_dh_use | asio::ssl::context::no_compression);
        // A key with a pass phrase is refused, never asked for on the terminal.
        tls.set_password_callback(
            [](size_t, asio::ssl::context::password_purpose) { return std::string(); });
        tls.use_certificate_chain(asio::buffer(options.certificatePem), e);
        if (!e) tls.use_private_key(asio::buffer(options.keyPem), asio::ssl::context::pem, e);
        if (e || SSL_CTX_check_private_key(tls.native_handle()) != 1) {
            *error = e ? "TLS: " + e.message() : "TLS: la clave no corresponde al certificado";
            return -1;
        }
    }
    return s.acceptor.local_endpoint().port();
}

void Server::Start() {
    Impl& s = *impl_;
    {
        os::SignalsBlocked blocked;  // the pools' threads never take the program's signals
        s.handlers.emplace(HandlerThreads);
        s.quickHandlers.emplace(1);
    }
    s.work.emplace(s.io.get_executor());
    asio::post(s.io, [&s] { s.Accept(); });
    s.ioThread = os::StartWorker([&s] { s.io.run(); });
    s.started = true;
}

void Server::Stop() {
    Impl& s = *impl_;
    if (!s.started || s.stopped) return;
    s.stopped = true;
    asio::post(s.io, [&s] {
        s.stopping = true;
        error_code ignored;
        s.acceptor.close(ignored);
        s.acceptRetry.cancel();
    });
    {
        // Replies already given (a stopping spooler's 503s among them) leave first.
        std::unique_lock<std::mutex> lock(s.pendingMu);
        s.pendingCv.wait_for(lock, StopGrace, [&s] { return s.pending <= 0; });
    }
    s.handlers->stop();
    s.quickHandlers->stop();
    s.handlers->join();
    s.quickHandlers->join();
    s.io.stop();
    s.ioThread.join();
}

}  // namespace httpmode
