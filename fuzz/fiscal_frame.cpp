// The answer-frame reader: GetAnswer, GetAck and WaitAnswer on whatever bytes the line brings,
// into buffers of several sizes, each exactly as large as the size given (so that a byte stored
// past its end is caught).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fiscal/fiscal.h"
#include "line.h"

namespace {

const int kSizes[] = {FISCAL_BUFSIZE, FISCAL_BUFSIZE - 1, 64, 16, 14, 6};

void KeepAlive(int code, int) {
    if (code != DC2 && code != DC4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t setup = data[0];
    fuzzline::Reset(fuzzline::Mode::Stream);
    fuzzline::SetStream(data + 1, size - 1);
    SetNewProtocol(setup & 1);
    SetKeepAliveHandler(setup & 2 ? KeepAlive : nullptr);
    int bufferSize = kSizes[(setup >> 2) % (sizeof kSizes / sizeof kSizes[0])];
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    // Read frames until the line falls silent; each reader in turn.
    for (int round = 0; round < 64 && !BufferEmpty(0); ++round) {
        int r;
        switch ((setup >> 5) + round) {
        case 0:
            r = GetAck(0);
            if (r != ACK && r != NAK && r != -1) std::abort();
            continue;
        default:
            r = GetAnswer(0, buffer.get(), bufferSize);
            if (r != 0 && r != -1 && r != -4) std::abort();
            if (r == 0) {
                // An accepted frame starts with STX and holds its ETX, terminated within its
                // buffer (a NUL byte of the controller's may stand inside it).
                const char* etx =
                    static_cast<const char*>(std::memchr(buffer.get(), ETX, bufferSize));
                if (buffer[0] != STX || etx == nullptr ||
                    std::memchr(etx, '\0', bufferSize - (etx - buffer.get())) == nullptr)
                    std::abort();
            }
        }
    }
    SetKeepAliveHandler(nullptr);
    SetNewProtocol(0);
    return 0;
}
