// Opening, syncing and locking files, and the durable replacement, on POSIX.
#include "util/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/dosfile.h"

namespace os {

int OpenFile(const std::string& path, unsigned flags, int mode) {
    // O_RDONLY, O_WRONLY and O_RDWR are alternatives rather than bits to join, so the read-write
    // pair is tested first: with kOpenWrite tested first, flags of 3 would open write-only.
    int how = (flags & kOpenReadWrite) == kOpenReadWrite ? O_RDWR
              : (flags & kOpenWrite)                    ? O_WRONLY
                                                        : O_RDONLY;
    if (flags & kOpenCreate) how |= O_CREAT;
    if (flags & kOpenExclusive) how |= O_EXCL;
    if (flags & kOpenTruncate) how |= O_TRUNC;
    if (flags & kOpenAppend) how |= O_APPEND;
    if (flags & kOpenNoFollow) how |= O_NOFOLLOW;
    return open(path.c_str(), how | O_CLOEXEC, mode);
}

int SyncFile(int fd) {
    return fsync(fd) == 0 ? 0 : -1;
}

bool NoRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}

int SyncFileData(int fd) {
    return fdatasync(fd) == 0 ? 0 : -1;
}

int TruncateFile(int fd, long long size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

// F_GETLK overwrites who with a lock that would conflict, or sets l_type to F_UNLCK when none
// does. A process's own lock never conflicts with it, so its holder gets -1 here.
long LockHolder(int fd) {
    struct flock who = {};
    who.l_type = F_WRLCK;
    who.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK) return who.l_pid;
    return -1;
}

int TryLockFile(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // the whole file, however long it grows
    if (fcntl(fd, F_SETLK, &lock) == 0) return 0;
    // POSIX lets a held lock be reported by either errno; callers need test only one.
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return -1;
}

int UnlockFile(int fd) {
    // Zeroed l_start and l_len mean the same range as in TryLockFile.
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : -1;
}

bool ReplaceDurably(const std::string& path, std::string_view text) {
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    // For "dir/conf", slash is 3 and base 4, giving "dir/.conf.tmp". Staying in the same directory
    // keeps the rename within one file system.
    std::string aside = path.substr(0, base) + "." + path.substr(base) + ".tmp";
    unlink(aside.c_str());  // never written through whatever else took the name
    Fd fd(open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.ok()) return false;
    // Synced before the rename, or a crash could leave path naming a file whose text never reached
    // the disk.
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
    // The new name is an entry of the directory, which the file's own fsync does not cover.
    SyncDirectoryOf(path.c_str());
    return true;
}

}  // namespace os
