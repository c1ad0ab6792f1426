// DOS text streams, the same on every platform over the C library's descriptors (opened through
// fileio.h's OpenFile), and the names DOS and Windows keep for devices. Existence, deletion,
// renames and directory syncs are the platform's: dosfile_posix.cpp, dosfile_windows.cpp.
#include "util/dosfile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fileio.h"

namespace os {

static int WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

bool IsReservedDeviceName(std::string_view name) {
    // The system reads a name up to a NUL. The device's part: up to the first dot or colon,
    // without the blanks before it (so the blanks and dots Windows drops at the end go too).
    name = name.substr(0, name.find('\0'));
    std::string_view stem = name.substr(0, name.find_first_of(".:"));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    auto is = [&](std::string_view word) {
        if (stem.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (upper(stem[i]) != word[i]) return false;
        return true;
    };
    if (stem.size() == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    if (!is("COM") && !is("LPT")) return false;
    std::string_view digit = stem.substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    // ¹ ² ³ in UTF-8, the names' encoding here.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

int WriteText(int fd, const char* data, size_t length) {
    char out[1024];
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (used + 2 > sizeof out) {
            if (WriteAll(fd, out, used) != 0) return -1;
            used = 0;
        }
        if (data[i] == '\n') out[used++] = '\r';
        out[used++] = data[i];
    }
    return WriteAll(fd, out, used);
}

TextReader::~TextReader() {
    Close();
}

bool TextReader::Open(const char* path) {
    Close();
    fd_ = OpenFile(path, kOpenRead);
    if (fd_ < 0) return false;
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd_);
        fd_ = -1;
        errno = EISDIR;
        return false;
    }
    eof_ = false;
    ctrlZ_ = false;
    pos_ = len_ = 0;
    return true;
}

void TextReader::Attach(int fd) {
    Close();
    fd_ = fd;
    eof_ = false;
    ctrlZ_ = false;
    pos_ = len_ = 0;
}

void TextReader::Rewind() {
    if (fd_ < 0) return;
    lseek(fd_, 0, SEEK_SET);
    eof_ = false;
    ctrlZ_ = false;
    pos_ = len_ = 0;
}

void TextReader::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    eof_ = true;
    pos_ = len_ = 0;
}

int TextReader::Peek() {
    if (eof_ || fd_ < 0) return -1;
    if (pos_ == len_) {
        ssize_t n;
        do n = read(fd_, buf_, sizeof buf_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            eof_ = true;
            return -1;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
    }
    int c = static_cast<unsigned char>(buf_[pos_]);
    if (c == 0x1A) {  // Ctrl-Z ends a text file
        eof_ = true;
        ctrlZ_ = true;
        return -1;
    }
    return c;
}

int TextReader::Next() {
    int c = Peek();
    if (c < 0) return -1;
    ++pos_;
    if (c == '\r' && Peek() == '\n') {
        ++pos_;
        return '\n';
    }
    return c;
}

bool TextReader::ReadLine(char* buffer, int size) {
    if (size <= 0) return false;
    int n = 0;
    while (n < size - 1) {
        int c = Next();
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n > 0;
}

bool TextReader::ReadLine(std::string* line) {
    line->clear();
    for (int c; (c = Next()) >= 0;) {
        line->push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line->empty();
}

bool TextReader::TextAfterCtrlZ() {
    if (!ctrlZ_ || fd_ < 0) return false;
    auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0x1A;
    };
    for (size_t i = pos_; i < len_; ++i)
        if (!blank(static_cast<unsigned char>(buf_[i]))) return true;
    for (;;) {
        ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (!blank(static_cast<unsigned char>(buf_[i]))) return true;
    }
    pos_ = len_ = 0;
    return false;
}

}  // namespace os
