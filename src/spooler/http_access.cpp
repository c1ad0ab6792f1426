// Who may use HTTP mode: loopback addresses, and the bearer token read from a file that only its
// owner may read.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spooler/http.h"

namespace httpmode {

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
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        *error = std::string(path) + ": solo su dueño (este usuario) puede leerlo (chmod 600)";
        return false;
    }
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    std::string token(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos) {
        *error = std::string(path) + ": no tiene un token (una linea sin espacios)";
        return false;
    }
    *tokenOut = token;
    return true;
}

}  // namespace httpmode
