// HTTP mode's transport inside: the server's state and one connection's session, plain or TLS.
// For http_server.cpp and the build's TLS (http_tls_*.cpp), which makes the TLS sessions; nothing
// here names the TLS library.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "spooler/http_server.h"
#include "spooler/http_wire.h"
#include "util/sockets.h"

namespace httpmode::transport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

inline constexpr int WriteSeconds = 10;  // a reply must have left by then
// After the last reply, what the client still sends is dropped for this long.
inline constexpr int LingerSeconds = 2;

// Refusing one more connection from an address at its limit, as the log says it.
std::string TooMany(const std::string& address);

// The build's TLS: the context made from the options' certificate and key (http_tls_*.cpp).
struct TlsContext;
struct Core;
// Null with *error when the certificate and key cannot be used, or the build has no TLS.
std::shared_ptr<TlsContext> MakeTls(const ServerOptions& options, std::string* error);
// Starts the TLS session of an accepted connection.
void StartTlsSession(Core* server, TlsContext& tls, tcp::socket socket, std::string address);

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
    int pending = 0;                  // requests handed to the handler whose reply has not left yet
    std::shared_ptr<TlsContext> tls;  // HTTPS, or null: plain HTTP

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
    static constexpr bool Tls = !std::is_same_v<Stream, tcp::socket>;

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
            stream_.async_handshake(Stream::server,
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
        os::AcknowledgeNow(static_cast<std::uintptr_t>(Socket().native_handle()));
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

}  // namespace httpmode::transport
