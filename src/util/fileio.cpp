// Whole files and whole writes over the C library's descriptors, the same on every platform;
// opening, syncing, locking and the durable replacement are the platform's (fileio_posix.cpp,
// fileio_windows.cpp).
#include "util/fileio.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace os {

void Fd::Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    out->clear();
    Fd fd(OpenFile(path, kOpenRead));
    if (!fd.ok()) return false;
    return ReadUpTo(fd.get(), static_cast<size_t>(-1), out);
}

bool ReadUpTo(int fd, size_t limit, std::string* out) {
    out->clear();
    char buf[8192];
    while (out->size() < limit) {
        size_t want = std::min(sizeof buf, limit - out->size());
        ssize_t n = read(fd, buf, static_cast<unsigned>(want));
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            out->clear();
            errno = saved;
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace os
