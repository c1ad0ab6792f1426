// Directory entries on POSIX: lstat, stat, fstat and readdir.
#include "util/fileinfo.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

// Shared by the three lookups, so an entry is described alike however it was reached; only the
// stat call before it decides whether a link is followed.
void Fill(const struct stat& st, FileInfo* info) {
    info->kind = KindOf(st.st_mode);
    info->device = static_cast<unsigned long long>(st.st_dev);
    info->inode = static_cast<unsigned long long>(st.st_ino);
    info->size = static_cast<long long>(st.st_size);
    info->mtimeSec = static_cast<long long>(st.st_mtim.tv_sec);
    info->mtimeNsec = st.st_mtim.tv_nsec;
    info->ctimeSec = static_cast<long long>(st.st_ctim.tv_sec);
    info->ctimeNsec = st.st_ctim.tv_nsec;
}

}  // namespace

int LookAt(const char* path, FileInfo* info) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    Fill(st, info);
    return 0;
}

int LookThrough(const char* path, FileInfo* info) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    Fill(st, info);
    return 0;
}

int LookAtOpen(int fd, FileInfo* info) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    Fill(st, info);
    return 0;
}

int ListDirectory(const char* dir, std::vector<std::string>* names) {
    // Cleared before the open, so a failed call leaves an empty list and not an earlier
    // directory's names.
    names->clear();
    DIR* scan = opendir(dir);
    if (scan == nullptr) return -1;
    while (struct dirent* e = readdir(scan))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
    closedir(scan);
    return 0;
}

int OpenRegularToRead(const char* path, FileInfo* info) {
    // Set before the open: a failure such as ENOENT then leaves Regular, which tells the caller
    // that no entry of another kind was found.
    info->kind = FileKind::Regular;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) info->kind = FileKind::Link;
        return -1;
    }
    // Filled from the descriptor into a local, so a refusal changes nothing in the caller's info
    // but the kind.
    FileInfo opened;
    if (LookAtOpen(fd, &opened) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    // A directory opens without error under O_RDONLY, so it is turned away here, with kind
    // Directory and EINVAL.
    if (opened.kind != FileKind::Regular) {
        info->kind = opened.kind;
        close(fd);
        errno = EINVAL;
        return -1;
    }
    *info = opened;
    // O_NONBLOCK served only the open; it alone is cleared, and the other status flags are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace os
