// HTTPS over OpenSSL: the certificate and key files read and checked, the server's TLS context,
// and the TLS sessions of the transport.
#include <memory>

#include <boost/asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "spooler/http_access.h"
#include "spooler/http_session.h"
#include "spooler/http_tls.h"

namespace httpmode {

// Carries HTTPS from PEM files to running sessions. ReadTlsFiles checks a certificate and key pair
// and hands back their text; MakeTls builds one server context from the text held in
// ServerOptions, and StartTlsSession runs an accepted socket as a Session over that context. The
// pair is compared in both of the first two steps, so MakeTls does not depend on the earlier
// check.
const char* const TlsMissing = nullptr;

namespace {

// The pass phrase OpenSSL would otherwise ask for on the terminal: none.
int NoPassphrase(char*, int, int, void*) {
    // A negative result makes the decryption fail, so an encrypted key parses to null and gets the
    // message about pass phrases below.
    return -1;
}

}  // namespace

bool ReadTlsFiles(const char* certificateFile, const char* keyFile, std::string* certificatePem,
                  std::string* keyPem, std::string* error) {
    if (certificateFile == nullptr || keyFile == nullptr) {
        *error = certificateFile == nullptr
                     ? std::string("-K ") + keyFile + " sin -C (el certificado que la clave firma)"
                     : std::string("-C ") + certificateFile +
                           " sin -K (la clave privada del certificado)";
        return false;
    }
    // 1 << 20 is 1,048,576 bytes; a size within it fits the int that BIO_new_mem_buf takes.
    constexpr size_t Limit = 1 << 20;
    if (!ReadFileChecked(certificateFile, false, Limit, certificatePem, error) ||
        !ReadFileChecked(keyFile, true, Limit, keyPem, error))
        return false;
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    // A memory BIO reads the string's own bytes without copying them, so neither string may change
    // while the BIOs are in use.
    Bio certBio(BIO_new_mem_buf(certificatePem->data(), static_cast<int>(certificatePem->size())),
                BIO_free);
    Bio keyBio(BIO_new_mem_buf(keyPem->data(), static_cast<int>(keyPem->size())), BIO_free);
    // Only the first certificate in the text is parsed here; the rest of the chain is first loaded
    // in MakeTls.
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
    // Failed parses leave entries in the thread's OpenSSL error queue, where a later TLS operation
    // could take them for its own. The null pointers already tell what failed.
    ERR_clear_error();
    if (!cert) {
        *error = std::string(certificateFile) + ": no es un certificado PEM";
    } else if (!key) {
        *error = std::string(keyFile) + ": no es una clave privada PEM sin contraseña";
    } else if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        *error = std::string(keyFile) + ": no es la clave del certificado " + certificateFile;
    } else {
        return true;
    }
    return false;
}

namespace transport {

using TlsStream = asio::ssl::stream<tcp::socket>;

struct TlsContext {
    asio::ssl::context context{asio::ssl::context::tls_server};
};

std::shared_ptr<TlsContext> MakeTls(const ServerOptions& options, std::string* error) {
    auto made = std::make_shared<TlsContext>();
    asio::ssl::context& tls = made->context;
    error_code e;
    // Clients that offer nothing newer than TLS 1.1 fail in the handshake.
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::single_dh_use |
                    asio::ssl::context::no_compression);
    // A key with a pass phrase is refused, never asked for on the terminal.
    tls.set_password_callback(
        [](size_t, asio::ssl::context::password_purpose) { return std::string(); });
    tls.use_certificate_chain(asio::buffer(options.certificatePem), e);
    // Tried only when the chain loaded: a successful key load would reset e and hide the first
    // error.
    if (!e) tls.use_private_key(asio::buffer(options.keyPem), asio::ssl::context::pem, e);
    if (e || SSL_CTX_check_private_key(tls.native_handle()) != 1) {
        *error = e ? "TLS: " + e.message() : "TLS: la clave no corresponde al certificado";
        return nullptr;
    }
    return made;
}

// The session starts out counted and gives its address back when destroyed, so the address must
// have been taken from AddressCounts before this call. The temporary shared_ptr is enough to own
// it, since Start's pending operations hold their own.
void StartTlsSession(Core* server, TlsContext& tls, tcp::socket socket, std::string address) {
    std::make_shared<Session<TlsStream>>(server, TlsStream(std::move(socket), tls.context),
                                         std::move(address))
        ->Start();
}

}  // namespace transport

}  // namespace httpmode
