// Directory entries on Windows: the entry's handle opened for its attributes alone, on the
// reparse point itself (a symbolic link or a junction is never followed), every sharing mode
// granted; GetFileInformationByHandle for the volume, the file's index and the size, the basic
// information for the times; FindFirstFileExW for the names of a directory.
#include "util/fileinfo.h"

#include <io.h>

#include <cerrno>

#include "util/fileio.h"
#include "util/win32.h"

namespace os {

namespace {

// FILETIME (100 ns since 1601) to seconds and nanoseconds since 1970.
void UnixTime(LARGE_INTEGER t, long long* sec, long* nsec) {
    // The span from 1601 to 1970 in units of 100 ns: 11644473600 seconds times 10000000.
    constexpr long long epoch = 116444736000000000LL;
    long long since = t.QuadPart - epoch;
    long long s = since / 10000000LL;
    long long rest = since % 10000000LL;
    // Division truncates toward zero, so a time before 1970 can leave a negative rest. One unit
    // before 1970, since is -1, giving s 0 and rest -1; the correction makes that second -1 and
    // 999999900 ns, which keeps nsec from 0 to 999999900.
    if (rest < 0) {
        rest += 10000000LL;
        --s;
    }
    *sec = s;
    *nsec = static_cast<long>(rest * 100);
}

int Fill(HANDLE h, FileInfo* info) {
    // Asked first, since a device or a pipe has no volume, index or size to query. Those two
    // return with everything but the kind reset to defaults.
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR) {  // a device: CON, NUL, a COM port
        *info = FileInfo{};
        info->kind = FileKind::Device;
        return 0;
    }
    if (type == FILE_TYPE_PIPE) {
        *info = FileInfo{};
        info->kind = FileKind::Fifo;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION by;
    if (!GetFileInformationByHandle(h, &by)) return win::FailWithLastError();
    // The reparse attribute is tested before the directory one because a junction carries both and
    // must count as a link.
    info->kind = (by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::Link
                 : (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::Directory
                                                                      : FileKind::Regular;
    info->device = by.dwVolumeSerialNumber;
    // Widened before the shift, which would otherwise push a 32-bit value out entirely. High 1 and
    // low 2 give 4294967298.
    info->inode = (static_cast<unsigned long long>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    info->size = static_cast<long long>((static_cast<unsigned long long>(by.nFileSizeHigh) << 32) |
                                        by.nFileSizeLow);
    FILE_BASIC_INFO basic;
    // Only the basic information holds ChangeTime. Where it can't be had, the last write stands in
    // for both times, so a change of attributes alone does not show in ctime.
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        UnixTime(basic.LastWriteTime, &info->mtimeSec, &info->mtimeNsec);
        UnixTime(basic.ChangeTime, &info->ctimeSec, &info->ctimeNsec);
    } else {
        LARGE_INTEGER written;
        written.LowPart = by.ftLastWriteTime.dwLowDateTime;
        written.HighPart = static_cast<LONG>(by.ftLastWriteTime.dwHighDateTime);
        UnixTime(written, &info->mtimeSec, &info->mtimeNsec);
        info->ctimeSec = info->mtimeSec;
        info->ctimeNsec = info->mtimeNsec;
    }
    return 0;
}

// The flags decide whether a link is followed: FILE_FLAG_OPEN_REPARSE_POINT stops at the entry
// itself, 0 goes on to its target. FILE_FLAG_BACKUP_SEMANTICS is in both cases needed to get a
// handle on a directory.
int Look(const char* path, FileInfo* info, DWORD flags) {
    HANDLE h = CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win::FailWithLastError();
    int r = Fill(h, info);
    int saved = errno;
    CloseHandle(h);
    errno = saved;
    return r;
}

}  // namespace

int LookAt(const char* path, FileInfo* info) {
    return Look(path, info, FILE_FLAG_OPEN_REPARSE_POINT);
}

int LookThrough(const char* path, FileInfo* info) {
    return Look(path, info, 0);
}

int LookAtOpen(int fd, FileInfo* info) {
    // The handle still belongs to fd, so it is not closed here.
    intptr_t h = _get_osfhandle(fd);
    if (h == -1) {
        errno = EBADF;
        return -1;
    }
    return Fill(reinterpret_cast<HANDLE>(h), info);
}

int ListDirectory(const char* dir, std::vector<std::string>* names) {
    names->clear();
    std::string pattern = dir;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(win::Wide(pattern).c_str(), FindExInfoBasic, &found,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return 0;  // an empty folder (a drive's root)
        errno = win::ErrnoOf(error);
        return -1;
    }
    // The first entry is already in found when the search opens, so it is handled before
    // FindNextFileW is asked for another.
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names->push_back(win::Narrow(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return 0;
}

int OpenRegularToRead(const char* path, FileInfo* info) {
    // Stays Regular for any open failure other than the two kinds recognised below.
    info->kind = FileKind::Regular;
    int fd = OpenFile(path, kOpenRead | kOpenNoFollow);
    if (fd < 0) {
        int saved = errno;
        if (saved == ELOOP) info->kind = FileKind::Link;
        if (saved == EISDIR) info->kind = FileKind::Directory;
        errno = saved;
        return -1;
    }
    // The kind is read from the open descriptor, not by a second lookup of the path, which could
    // by then name another file. The local keeps the caller's info untouched, but for the kind,
    // until the file is accepted.
    FileInfo opened;
    if (LookAtOpen(fd, &opened) != 0) {
        int saved = errno;
        _close(fd);
        errno = saved;
        return -1;
    }
    if (opened.kind != FileKind::Regular) {
        info->kind = opened.kind;
        _close(fd);
        // Set after the close, so that nothing _close does to errno can replace it.
        errno = EINVAL;
        return -1;
    }
    *info = opened;
    return fd;
}

}  // namespace os
