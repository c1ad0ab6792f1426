// HTTP mode's transport over Boost.Asio and Boost.Beast. One thread reads and writes every
// connection without blocking in any of them; a connection whose request waits for its reply
// holds no thread. The handler runs on a small pool of its own (a job is stored with a disk sync
// before it is answered), quick requests on another, and a reply given later is posted back to
// the I/O thread, which writes it in one piece.
#include "spooler/http_server.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

#include "spooler/http_session.h"
#include "spooler/http_wire.h"
#include "util/os.h"
#include "util/sockets.h"

namespace httpmode {

namespace transport {

namespace {

constexpr int HandlerThreads = 4;  // handler calls at once (a job's store write among them)
constexpr auto StopGrace = std::chrono::seconds(1);

// The peer's address as counted and shown: an IPv4-mapped IPv6 address as the IPv4 one.
std::string Numeric(const tcp::endpoint& endpoint) {
    asio::ip::address a = endpoint.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a.to_string();
}

// Failures of accept() that pass once descriptors or memory are given back.
bool Exhausted(const error_code& e) {
    return e.category() == boost::system::system_category() && os::OutOfResources(e.value());
}

}  // namespace

std::string TooMany(const std::string& address) {
    return "Demasiadas conexiones desde " + address + " (" + std::to_string(ConnectionsPerAddress) +
           " a la vez): las siguientes se cierran al llegar";
}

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
            StartTlsSession(this, *tls, std::move(socket), address);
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

}  // namespace transport

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using transport::error_code;
using transport::HandlerThreads;
using transport::StopGrace;

struct Server::Impl : transport::Core {};

Server::Server() : impl_(new Impl) {}

Server::~Server() {
    Stop();
    delete impl_;
}

int Server::Listen(const ServerOptions& options, Handler handler, std::string* error) {
    Impl& s = *impl_;
    s.options = options;
    s.handler = std::move(handler);
    os::RaiseOpenFileLimit();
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
    // A port left in TIME_WAIT is taken again, but a second spooler cannot share a port that one
    // listens on.
    if (!e) {
        if (int rc = os::TakePortAlone(static_cast<std::uintptr_t>(s.acceptor.native_handle())))
            e = error_code(rc, boost::system::system_category());
    }
    if (!e) s.acceptor.bind(endpoint, e);
    if (!e) s.acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
        *error = e.message();
        return -1;
    }
    if (!options.certificatePem.empty() || !options.keyPem.empty()) {
        s.tls = transport::MakeTls(options, error);
        if (!s.tls) return -1;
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
