// What the lines on a POSIX descriptor share, a tty and a connection alike: writing, reading a
// chunk, the wait in poll() and the look for a hang-up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/line_backend.h"

namespace pc::detail {

class FdLine : public LineBackend {
public:
    long Write(const uint8_t* bytes, std::size_t n, int* error) override;
    bool LooksHungUp(int* error) override;
    void PrepareWait(WaitSet& set, bool input, bool output) override;
    Woken Woke(const WaitSet& set) override;

protected:
    // socket: written with send(), so that a peer gone raises no SIGPIPE.
    FdLine(int fd, bool socket) : fd_(fd), socket_(socket) {}
    int fd() const { return fd_; }
    // Reads up to n bytes: the count (0 at the end of the stream), or -1 with errno.
    long ReadSome(uint8_t* bytes, std::size_t n);
    // The system's reason for a hang-up that poll() reported (0 when it keeps none).
    virtual int HangUpError() const { return 0; }
    // The kind of input a read brought, from its result and errno.
    static Input Classify(long n);

private:
    int fd_;
    bool socket_;
    int slot_ = -1;  // in the wait being prepared
};

}  // namespace pc::detail
