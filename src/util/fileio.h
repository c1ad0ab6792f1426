// Whole files and whole writes: the small owners that every part of the programs needs, so that
// a short write, an interrupted call or a descriptor left open is dealt with in one place.
#pragma once
#include <string>
#include <string_view>

namespace os {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opening a file the same way on every platform: binary (line ends are never translated), not
// inherited by programs started meanwhile, and shared: other programs may read, write, rename and
// delete the file while it is open (on Windows as on POSIX). Paths are UTF-8. The result is the C
// library's descriptor, for read(), write(), lseek() and close(), or -1 with errno.
enum OpenFlags : unsigned {
    kOpenRead = 1,
    kOpenWrite = 2,
    kOpenReadWrite = kOpenRead | kOpenWrite,
    kOpenCreate = 4,     // created when missing (mode: its permissions on POSIX)
    kOpenExclusive = 8,  // with kOpenCreate: refused with EEXIST when it exists
    kOpenTruncate = 16,  // emptied
    kOpenAppend = 32,    // every write goes to the end, whatever another writer did meanwhile
    kOpenNoFollow = 64,  // a symbolic link (on Windows any reparse point) is refused with ELOOP
};
int OpenFile(const std::string& path, unsigned flags, int mode = 0666);
// What was written to fd is on the disk (fsync, FlushFileBuffers). 0, or -1 with errno.
int SyncFile(int fd);
// The same for the file's data and what is needed to read it back (fdatasync; FlushFileBuffers on
// Windows, which has no lighter flush). 0, or -1 with errno.
int SyncFileData(int fd);
// Cuts the file open as fd to size bytes (ftruncate, SetEndOfFile). 0, or -1 with errno.
int TruncateFile(int fd, long long size);
// An exclusive lock on the whole of the file open as fd, never waited for: 0 when taken, -1 with
// errno EWOULDBLOCK when another holds it. Held until UnlockFile or the descriptor's close (on
// POSIX a process's locks are its own: a second descriptor of the same process takes it again;
// on Windows the lock is the descriptor's, and the process's other descriptors are refused too).
int TryLockFile(int fd);
int UnlockFile(int fd);
// The process that holds the lock TryLockFile was refused, where the system tells (POSIX); -1
// where it does not (Windows) or on failure.
long LockHolder(int fd);

// Whether a failed write's errno says the disk (or the user's quota) is full.
bool NoRoom(int error);

// Writes all of data to fd, through short writes and interrupted calls. False with errno set.
bool WriteAll(int fd, std::string_view data);
// The whole of the file at path into *out. False with errno set (and *out empty) when it cannot
// be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
// At most limit bytes of the file open as fd, from where it stands, into *out. False with errno
// set (and *out empty) when it cannot be read.
bool ReadUpTo(int fd, size_t limit, std::string* out);
// Puts text in place as path in one step: written aside (the hidden name ".NAME.tmp" beside it,
// which no directory scan takes), synced, renamed over path, the directory synced (on Windows the
// rename written through). A reader sees the old file or the new one, never a part. False with
// errno set; nothing is left aside then.
bool ReplaceDurably(const std::string& path, std::string_view text);

}  // namespace os
