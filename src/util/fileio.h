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

// Writes all of data to fd, through short writes and interrupted calls. False with errno set.
bool WriteAll(int fd, std::string_view data);
// The whole of the file at path into *out. False with errno set (and *out empty) when it cannot
// be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
// Puts text in place as path in one step: written aside (the hidden name ".NAME.tmp" beside it,
// which no directory scan takes), synced, renamed over path, the directory synced. A reader sees
// the old file or the new one, never a part. False with errno set; nothing is left aside then.
bool ReplaceDurably(const std::string& path, std::string_view text);

}  // namespace os
