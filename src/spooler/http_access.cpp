// Who may use HTTP mode: loopback addresses, and the token read from a file that only its owner
// may read (given as a bearer token or as a browser's password).
#include "spooler/http_access.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "spooler/http.h"
#include "util/fileinfo.h"
#include "util/fileio.h"
#include "util/privatefile.h"
#include "util/sockets.h"

namespace httpmode {

namespace {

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

}  // namespace

bool ReadFileChecked(const char* path, bool privateFile, size_t limit, std::string* bytes,
                     std::string* error) {
    os::FileInfo info;
    os::Fd fd(os::OpenRegularToRead(path, &info));
    if (!fd.ok()) {
        bool other = info.kind != os::FileKind::Regular && info.kind != os::FileKind::Link;
        *error = std::string(path) + ": " + (other ? "no es un archivo comun" : strerror(errno));
        return false;
    }
    if (privateFile && !os::OwnerAloneMayRead(fd.get(), path, error)) return false;
    if (!os::ReadUpTo(fd.get(), limit, bytes)) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool IsLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    uint32_t address = 0;
    return os::ParseIPv4(host, &address) && (address >> 24) == 127;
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

}  // namespace httpmode
