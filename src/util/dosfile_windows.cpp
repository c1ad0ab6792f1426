// DOS file conventions on Windows: existence, deletion, renames that never replace (MoveFileEx
// without MOVEFILE_REPLACE_EXISTING, written through), the directory flushed where it can be.
#include "util/dosfile.h"

#include <cerrno>
#include <string>

#include "util/win32.h"

#undef DeleteFile  // the API's macro; os::DeleteFile is ours

namespace os {

bool FileExists(const char* path) {
    return path != nullptr && GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int DeleteFile(const char* path) {
    std::wstring wide = win::Wide(path);
    if (DeleteFileW(wide.c_str())) return 0;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // POSIX deletes a read-only file whose directory is writable: so does this.
        if (SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(wide.c_str())) return 0;
            error = GetLastError();
            SetFileAttributesW(wide.c_str(), attributes);
        }
    }
    errno = win::ErrnoOf(error);
    return -1;
}

int RenameNoReplace(const char* from, const char* to) {
    if (MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    return win::FailWithLastError();
}

int RenameReplacing(const char* from, const char* to) {
    if (MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return win::FailWithLastError();
}

int HardLink(const char* from, const char* to) {
    if (CreateHardLinkW(win::Wide(to).c_str(), win::Wide(from).c_str(), nullptr)) return 0;
    return win::FailWithLastError();
}

int SyncDirectoryOf(const char* path) {
    std::string p = path;
    size_t slash = p.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? p.substr(0, 1) : p.substr(0, slash);
    if (dir.size() == 2 && dir[1] == ':') dir += '\\';  // "C:" alone is the drive's current folder
    HANDLE h = CreateFileW(win::Wide(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) return 0;  // not ours to flush: see dosfile.h
        errno = win::ErrnoOf(error);
        return -1;
    }
    BOOL ok = FlushFileBuffers(h);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (ok || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION) return 0;
    errno = win::ErrnoOf(error);
    return -1;
}

}  // namespace os
