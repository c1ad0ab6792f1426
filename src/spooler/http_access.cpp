// Who may use HTTP mode: loopback addresses, the token read from a file that only its owner may
// read (given as a bearer token or as a browser's password), and the files of HTTPS.
#include "spooler/http_access.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "spooler/http.h"

namespace httpmode {

namespace {

// The bytes of a regular file, at most limit of them; private: only this user may read or
// write it.
bool ReadFileChecked(const char* path, bool privateFile, size_t limit, std::string* bytes,
                     std::string* error) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = std::string(path) + ": no es un archivo comun";
        return false;
    }
    if (privateFile && (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        close(fd);
        *error = std::string(path) + ": solo su dueño (este usuario) puede leerlo (chmod 600)";
        return false;
    }
    bytes->clear();
    char buf[4096];
    ssize_t n;
    while (bytes->size() < limit && (n = read(fd, buf, sizeof buf)) > 0)
        bytes->append(buf, static_cast<size_t>(n));
    close(fd);
    if (bytes->size() > limit) bytes->resize(limit);
    return true;
}

// Strict base64 (RFC 4648, padding optional); false on any other byte.
bool Base64(const std::string& text, std::string* out) {
    static const char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    unsigned value = 0;
    int bits = 0;
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    if (text.size() - end > 2) return false;
    for (size_t i = 0; i < end; ++i) {
        const char* p = text[i] != '\0' ? strchr(Alphabet, text[i]) : nullptr;
        if (p == nullptr) return false;
        value = (value << 6 | static_cast<unsigned>(p - Alphabet)) & 0xFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return bits < 6;  // six bits left over are no byte
}

// The pass phrase OpenSSL would otherwise ask for on the terminal: none.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

}  // namespace

bool IsLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    struct in_addr a;
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool SameToken(const std::string& given, const std::string& token) {
    // Compared in a time that does not tell how much of it matched.
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return diff == 0;
}

bool ReadToken(const char* path, std::string* tokenOut, std::string* error) {
    std::string token;
    if (!ReadFileChecked(path, true, 512, &token, error)) return false;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos) {
        *error = std::string(path) + ": no tiene un token (una linea sin espacios)";
        return false;
    }
    *tokenOut = token;
    return true;
}

bool Authorized(const Request& request, const std::string& token) {
    std::string given = request.Header("Authorization");
    size_t space = given.find(' ');
    if (space == std::string::npos || token.empty()) return false;
    std::string scheme = given.substr(0, space);
    std::string credentials = given.substr(given.find_first_not_of(' ', space));
    if (strcasecmp(scheme.c_str(), "Bearer") == 0) return SameToken(credentials, token);
    if (strcasecmp(scheme.c_str(), "Basic") != 0) return false;
    std::string pair;
    if (!Base64(credentials, &pair)) return false;
    size_t colon = pair.find(':');  // the user name may be anything; the password is the token
    return colon != std::string::npos && SameToken(pair.substr(colon + 1), token);
}

bool ReadTlsFiles(const char* certificateFile, const char* keyFile, std::string* certificatePem,
                  std::string* keyPem, std::string* error) {
    if (certificateFile == nullptr || keyFile == nullptr) {
        *error = certificateFile == nullptr
                     ? std::string("-K ") + keyFile + " sin -C (el certificado que la clave firma)"
                     : std::string("-C ") + certificateFile +
                           " sin -K (la clave privada del certificado)";
        return false;
    }
    constexpr size_t Limit = 1 << 20;
    if (!ReadFileChecked(certificateFile, false, Limit, certificatePem, error) ||
        !ReadFileChecked(keyFile, true, Limit, keyPem, error))
        return false;
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    Bio certBio(BIO_new_mem_buf(certificatePem->data(), static_cast<int>(certificatePem->size())),
                BIO_free);
    Bio keyBio(BIO_new_mem_buf(keyPem->data(), static_cast<int>(keyPem->size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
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

}  // namespace httpmode
