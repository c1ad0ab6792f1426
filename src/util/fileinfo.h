// What a program needs to know about a directory entry, the same on every platform: its kind, what
// identifies it (device and file number), its size and its times; the names a directory holds;
// and the opening of a file to read that is refused unless it is a regular file. Paths are UTF-8.
// fileinfo_posix.cpp (lstat, fstat, readdir) and fileinfo_windows.cpp (the file's handle opened
// on its reparse point, GetFileInformationByHandle, FindFirstFileExW).
#pragma once
#include <string>
#include <vector>

namespace os {

enum class FileKind { Regular, Directory, Link, Fifo, Device, Socket, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    // Together, what tells one file from another on this machine: st_dev and st_ino on POSIX,
    // the volume's serial number and the file's index on Windows.
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    // Last modification of the contents, and last change of the contents or the attributes;
    // seconds since 1970 and nanoseconds.
    long long mtimeSec = 0, ctimeSec = 0;
    long mtimeNsec = 0, ctimeNsec = 0;
};

// The entry at path itself (a symbolic link or, on Windows, any reparse point is not followed).
// 0, or -1 with errno.
int LookAt(const char* path, FileInfo* info);
// The file that path leads to (links followed). 0, or -1 with errno.
int LookThrough(const char* path, FileInfo* info);
// The file open as fd. 0, or -1 with errno.
int LookAtOpen(int fd, FileInfo* info);
// The names in dir, "." and ".." left out, in no particular order. 0, or -1 with errno.
int ListDirectory(const char* dir, std::vector<std::string>* names);
// Opens path to read, only when it is a regular file: never through a symbolic link (any
// reparse point on Windows), never waiting (a FIFO without a writer would block for good), and
// judged by what was opened, so that whatever is renamed in under the name meanwhile is never
// read. The descriptor (as OpenFile's), with *info describing the file; or -1 with errno, and
// info->kind the entry's kind when it is there but no regular file (else FileKind::Regular).
int OpenRegularToRead(const char* path, FileInfo* info);

}  // namespace os
