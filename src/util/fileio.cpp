#include "util/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/dosfile.h"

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
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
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
}

bool ReplaceDurably(const std::string& path, std::string_view text) {
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string aside = path.substr(0, base) + "." + path.substr(base) + ".tmp";
    unlink(aside.c_str());  // never written through whatever else took the name
    Fd fd(open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.ok()) return false;
    bool ok = WriteAll(fd.get(), text) && fsync(fd.get()) == 0;
    int saved = errno;
    fd.Reset();
    if (ok && rename(aside.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(aside.c_str());
        errno = saved;
        return false;
    }
    SyncDirectoryOf(path.c_str());
    return true;
}

}  // namespace os
