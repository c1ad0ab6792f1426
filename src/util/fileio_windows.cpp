// Opening, syncing and locking files, and the durable replacement, on Windows: CreateFileW with
// every sharing mode (others may read, write, rename and delete meanwhile, as on POSIX), the handle
// then taken by the C library as a binary descriptor; FlushFileBuffers; LockFileEx; MoveFileEx
// written through.
#include "util/fileio.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "util/dosfile.h"
#include "util/win32.h"

#undef DeleteFile  // the API's macro; os::DeleteFile is ours

namespace os {

// The unnamed parameter is the POSIX mode, which has no effect here: a created file gets the
// default security, as CreateFileW is passed no attributes for it.
int OpenFile(const std::string& path, unsigned flags, int) {
    std::wstring wide = win::Wide(path);
    DWORD access = 0;
    if (flags & kOpenRead) access |= GENERIC_READ;
    // GENERIC_WRITE includes the right to write anywhere in the file. Only a handle with
    // FILE_APPEND_DATA and without that right has its writes placed at the end by the system, so
    // the two are alternatives.
    if (flags & kOpenWrite) {
        // Appending: the system puts every write at the end, as O_APPEND does.
        access |= (flags & kOpenAppend) ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
                                        : GENERIC_WRITE;
    }
    DWORD disposition;
    // CreateFileW takes a single disposition, so the combinations are tried from the narrowest
    // down. Create with exclusive wins over truncate (4 + 8 + 16 gives CREATE_NEW), and
    // kOpenExclusive without kOpenCreate changes nothing.
    if ((flags & kOpenCreate) && (flags & kOpenExclusive))
        disposition = CREATE_NEW;
    else if ((flags & kOpenCreate) && (flags & kOpenTruncate))
        disposition = CREATE_ALWAYS;
    else if (flags & kOpenCreate)
        disposition = OPEN_ALWAYS;
    else if (flags & kOpenTruncate)
        disposition = TRUNCATE_EXISTING;
    else
        disposition = OPEN_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Opens the link itself instead of its target; otherwise the attribute check further down
    // would describe the target and never see a link.
    if (flags & kOpenNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(wide.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // The error is fetched before this call, which may replace it. CreateFileW refuses a
        // directory with the same code as a lack of permission, so the attributes tell the two
        // apart and only a directory becomes EISDIR.
        DWORD what = GetFileAttributesW(wide.c_str());
        if (error == ERROR_ACCESS_DENIED && what != INVALID_FILE_ATTRIBUTES &&
            (what & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
        errno = win::ErrnoOf(error);
        return -1;
    }
    // The attributes are asked of the open handle, not of the path, so they belong to the very
    // file that was opened.
    if (flags & kOpenNoFollow) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(h);
            errno = ELOOP;
            return -1;
        }
    }
    int crt = _O_BINARY | _O_NOINHERIT;
    if (!(flags & kOpenWrite)) crt |= _O_RDONLY;
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure the handle still belongs to this function and has to be closed here.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int SyncFile(int fd) {
    // The handle is only borrowed from the descriptor and must not be closed here.
    // FlushFileBuffers needs write access, so a descriptor opened just for reading fails.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return FlushFileBuffers(h) ? 0 : win::FailWithLastError();
}

bool NoRoom(int error) {
    return error == ENOSPC;  // ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL (the quota's too)
}

int SyncFileData(int fd) {
    return SyncFile(fd);
}

int TruncateFile(int fd, long long size) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // The size is passed explicitly, so the descriptor's file position is neither used nor moved,
    // whereas SetEndOfFile would cut at that position.
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
        return win::FailWithLastError();
    return 0;
}

long LockHolder(int) {
    return -1;  // Windows does not say who holds a lock
}

int TryLockFile(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // The zeroed offset and the largest possible length cover the file however long it grows.
    // Unlike the POSIX lock, this one is enforced: reads and writes through other handles fail
    // while it is held.
    OVERLAPPED at = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &at))
        return 0;
    DWORD error = GetLastError();
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                        : win::ErrnoOf(error);
    return -1;
}

int UnlockFile(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // UnlockFileEx must be given exactly the range that was locked, so the offset and length here
    // have to stay equal to those in TryLockFile.
    OVERLAPPED at = {};
    return UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at) ? 0 : win::FailWithLastError();
}

bool ReplaceDurably(const std::string& path, std::string_view text) {
    // Either separator may come last. For "C:\data\conf", slash is 7 and base 8, so the aside name
    // is "C:\data\.conf.tmp".
    size_t slash = path.find_last_of("/\\");
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string aside = path.substr(0, base) + "." + path.substr(base) + ".tmp";
    DeleteFile(aside.c_str());  // never written through whatever else took the name
    Fd fd(OpenFile(aside, kOpenWrite | kOpenCreate | kOpenExclusive));
    if (!fd.ok()) return false;
    // A failed write skips the sync, so errno still tells of the write. It is saved next because
    // closing and deleting may change it.
    bool ok = WriteAll(fd.get(), text) && SyncFile(fd.get()) == 0;
    int saved = errno;
    fd.Reset();
    // The move replaces an existing path and returns once it is on the disk, which stands in for
    // the directory sync on POSIX. It reports through GetLastError, hence the conversion into
    // saved.
    if (ok && !MoveFileExW(win::Wide(aside).c_str(), win::Wide(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        saved = win::ErrnoOf(GetLastError());
    }
    if (!ok) {
        DeleteFile(aside.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace os
