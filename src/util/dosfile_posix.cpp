// DOS file conventions on POSIX: existence, deletion, renames that never replace, the directory
// synced.
#include "util/dosfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace os {

bool FileExists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0;
}

int DeleteFile(const char* path) {
    return unlink(path) == 0 ? 0 : -1;
}

int RenameNoReplace(const char* from, const char* to) {
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // The file system cannot rename without replacing: a hard link fails when the target
    // exists, so the old name is removed only once the new one is in place.
    if (link(from, to) != 0) return -1;
    if (unlink(from) != 0) {
        int saved = errno;
        unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

int RenameReplacing(const char* from, const char* to) {
    return rename(from, to) == 0 ? 0 : -1;
}

int HardLink(const char* from, const char* to) {
    return link(from, to) == 0 ? 0 : -1;
}

int SyncDirectoryOf(const char* path) {
    const char* slash = strrchr(path, '/');
    std::string dir;
    if (slash == nullptr)
        dir = ".";
    else if (slash == path)
        dir = "/";
    else
        dir.assign(path, slash - path);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

}  // namespace os
