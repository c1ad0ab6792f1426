// A secret's file on POSIX: owned by this user, no right for its group or others.
#include "util/privatefile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

bool OwnerAloneMayRead(int fd, const std::string& path, std::string* error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        *error = path + ": solo su dueño (este usuario) puede leerlo (chmod 600)";
        return false;
    }
    return true;
}

}  // namespace os
