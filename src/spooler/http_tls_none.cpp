// A build without TLS (Windows: OpenSSL is not built for it): HTTPS is refused, saying what to do
// instead.
#include "spooler/http_session.h"
#include "spooler/http_tls.h"

namespace httpmode {

const char* const TlsMissing =
    "HTTPS (-C, -K) no esta en la version para Windows: escuche solo en 127.0.0.1 (sin -C ni -K), "
    "o ponga delante un proxy TLS que reciba HTTPS y lo pase al spooler por 127.0.0.1";

bool ReadTlsFiles(const char*, const char*, std::string*, std::string*, std::string* error) {
    *error = TlsMissing;
    return false;
}

namespace transport {

struct TlsContext {};

std::shared_ptr<TlsContext> MakeTls(const ServerOptions&, std::string* error) {
    *error = TlsMissing;
    return nullptr;
}

void StartTlsSession(Core*, TlsContext&, tcp::socket socket, std::string) {
    error_code ignored;
    socket.close(ignored);
}

}  // namespace transport

}  // namespace httpmode
