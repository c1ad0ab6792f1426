// DOS file conventions on Linux: text streams (LF written as CR LF, reading ends at Ctrl-Z),
// renames that never replace their target, and durable writes.
#pragma once
#include <cstddef>
#include <string>

namespace os {

bool FileExists(const char* path);
int DeleteFile(const char* path);  // 0, or -1 with errno
// Renames without ever replacing an existing target (renameat2 RENAME_NOREPLACE, or link and
// unlink where the file system lacks it). 0, or -1 with errno (EEXIST, ENOENT, ...).
int RenameNoReplace(const char* from, const char* to);
int SyncDirectoryOf(const char* path);  // fsync of the directory holding path

// Writes data to fd in text mode: every LF becomes CR LF. 0, or -1 with errno.
int WriteText(int fd, const char* data, size_t length);

// Reads a text file as a DOS text stream: CR LF reads as LF, a Ctrl-Z ends the file.
class TextReader {
public:
    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;
    bool Open(const char* path);  // false with errno on failure
    // Reads from fd, a file already open for reading; the reader closes it.
    void Attach(int fd);
    void Rewind();
    // Like fgets: at most size-1 characters, up to and including LF; NUL-terminated.
    // Returns false at the end of the file (or at Ctrl-Z) when nothing was read.
    bool ReadLine(char* buffer, int size);
    // One whole line, its LF included, however long and whatever bytes it holds (NUL too).
    // Returns false at the end of the file (or at Ctrl-Z) when nothing was read.
    bool ReadLine(std::string* line);
    // After the end: whether a Ctrl-Z ended the reading with more than blanks after it.
    bool TextAfterCtrlZ();
    void Close();

private:
    int fd_ = -1;
    bool eof_ = false;
    bool ctrlZ_ = false;  // the end came at a Ctrl-Z
    char buf_[4096];
    size_t pos_ = 0, len_ = 0;
    int Next();  // next byte, or -1 at the end
    int Peek();
};

}  // namespace os
