// DOS file conventions: text streams (LF written as CR LF, reading ends at Ctrl-Z), renames that
// never replace their target, and durable writes. Paths are UTF-8 (on Windows too).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

bool FileExists(const char* path);
// 0, or -1 with errno. On Windows a read-only file is deleted too, as POSIX deletes one; a file
// that another holds open keeps its name there until that one closes it.
int DeleteFile(const char* path);
// Renames without ever replacing an existing target (renameat2 RENAME_NOREPLACE, or link and
// unlink where the file system lacks it; on Windows MoveFileEx without replacing, written through
// to the disk before it returns). 0, or -1 with errno (EEXIST, ENOENT, ...).
int RenameNoReplace(const char* from, const char* to);
// Renames, replacing the target when there is one, in one step (rename; on Windows MoveFileEx
// replacing, written through). 0, or -1 with errno.
int RenameReplacing(const char* from, const char* to);
// A second name for the file at from, never replacing an existing to (link, CreateHardLinkW).
// 0, or -1 with errno.
int HardLink(const char* from, const char* to);
// fsync of the directory holding path. On Windows FlushFileBuffers of the directory where the file
// system allows it; where it does not, 0 all the same: the renames above are written through.
int SyncDirectoryOf(const char* path);

// A name (one part of a path) that Windows takes for a device instead of a file: CON, PRN, AUX,
// NUL, COM1 to COM9 and LPT1 to LPT9 (also with the superscript digits ¹ ² ³, which Windows counts
// as digits there), in any case, also followed by an extension or a colon ("nul.txt", "COM1.log",
// "con:") and with the blanks and dots Windows drops from the end ("CON .", "aux..."). Writing to
// such a name writes to the device (a printer port, the console) or to nothing (NUL): a name from
// outside that is one must be refused, on every platform, since the files go to Windows as well.
bool IsReservedDeviceName(std::string_view name);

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
