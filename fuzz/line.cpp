/*
 * Plays the far end of the serial line in memory. Bytes waiting to be read sit in one queue:
 * SetStream fills it up front, while in Answering mode SendCommand checks each frame and appends
 * the reply to it. GetByteTimed drains that queue and moves the clock when it is empty. Reset must
 * come first in a run, since it also empties the queue and the replies.
 */
#include "line.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "fiscal/fiscal.h"
#include "util/os.h"

namespace fuzzline {
namespace {

Mode mode = Mode::Stream;
std::deque<int> rx;
std::deque<std::string> replies;
uint32_t ticks = 0;
size_t frames = 0;

uint32_t VirtualClock() {
    return ticks;
}

// Going through unsigned char keeps a 0xFF byte at 255; as a signed char it would read as -1, the
// time-out result.
void Queue(const std::string& bytes) {
    for (unsigned char c : bytes) rx.push_back(c);
}

}  // namespace

void SetStream(const uint8_t* data, size_t size) {
    rx.clear();
    for (size_t i = 0; i < size; ++i) rx.push_back(data[i]);
}

void SetReplies(std::vector<std::string> list) {
    replies.assign(list.begin(), list.end());
}

// A NUL at the very end still yields an empty last reply: "A\0B\0" gives "A" and the replies "B"
// and "". Without a NUL the whole input is the first part.
std::string SplitInput(const uint8_t* data, size_t size, std::vector<std::string>* out) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\0');
    std::string first = all.substr(0, cut);
    out->clear();
    while (cut != std::string::npos) {
        size_t next = all.find('\0', cut + 1);
        out->push_back(
            all.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1));
        cut = next;
    }
    return first;
}

void Reset(Mode m) {
    mode = m;
    rx.clear();
    replies.clear();
    ticks = 0;
    frames = 0;
    os::SetTickSource(VirtualClock);
    // The other ports are left closed, so sends to them fail with -1.
    for (PUERTO& p : Puertos) std::memset(&p, 0, sizeof p);
    Puertos[0].Abierto = 1;
    Puertos[0].NroPaquete = 0x20;
}

uint32_t Ticks() {
    return ticks;
}
size_t FramesSent() {
    return frames;
}

std::string AnswerFrame(unsigned char number, unsigned char code, const std::string& body,
                        bool esc) {
    std::string frame;
    frame += static_cast<char>(STX);
    frame += static_cast<char>(number);
    if (esc) frame += static_cast<char>(ESC);
    frame += static_cast<char>(code);
    frame += body;
    frame += static_cast<char>(ETX);
    // The sum takes in both STX and ETX: 02 20 2A 03 adds up to 4F, written as "004F".
    unsigned sum = 0;
    for (unsigned char c : frame) sum += c;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
    return frame + digits;
}

}  // namespace fuzzline

using namespace fuzzline;

int GetByteTimed(int) {
    if (rx.empty()) {
        // Time passes only here, so a wait measured on this clock ends only if the reader keeps
        // polling.
        ticks += 40;
        return -1;
    }
    int byte = rx.front();
    rx.pop_front();
    return byte;
}

int BufferEmpty(int) {
    return rx.empty() ? 1 : 0;
}

int SendCommand(int handle, const char* text) {
    if (handle < 0 || handle >= FISCAL_PORTS || !Puertos[handle].Abierto) return -1;
    ++frames;
    if (mode != Mode::Answering) return 0;
    size_t len = std::strlen(text);
    // The controller reads the frame up to its first ETX and the four digits after it; a frame
    // whose digits do not match what it summed is refused with NAK, as a controller does.
    const char* etx = std::strchr(text + (len > 0 ? 1 : 0), ETX);
    unsigned sum = 0;
    if (etx != nullptr)
        for (const char* c = text; c <= etx; ++c) sum += static_cast<unsigned char>(*c);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", sum & 0xFFFF);
    if (len == 0 || text[0] != STX || etx == nullptr || std::strlen(etx + 1) < 4 ||
        strncasecmp(etx + 1, digits, 4) != 0) {
        // A refused frame uses up no reply; the next intact one gets it.
        Queue(std::string(1, static_cast<char>(NAK)));
        return 0;
    }
    bool esc = New_Protocol != 0;
    unsigned char number = len > 1 ? static_cast<unsigned char>(text[1]) : 0x20;
    // Under the new protocol an ESC stands at index 2, which moves the command code to index 3.
    size_t at = esc ? 3 : 2;
    unsigned char code = len > at ? static_cast<unsigned char>(text[at]) : 0;
    if (replies.empty()) {
        Queue(std::string(1, static_cast<char>(ACK)));
        Queue(AnswerFrame(number, code,
                          "\x1c"
                          "0000"
                          "\x1c"
                          "0000",
                          esc));
        return 0;
    }
    std::string reply = std::move(replies.front());
    replies.pop_front();
    // A reply of 0x01 alone queues nothing, so the command meets silence.
    if (!reply.empty() && reply[0] == '\x01') {
        Queue(reply.substr(1));
    } else {
        Queue(std::string(1, static_cast<char>(ACK)));
        Queue(AnswerFrame(number, code, reply, esc));
    }
    return 0;
}

int SendByte(int handle, int) {
    return handle >= 0 && handle < FISCAL_PORTS && Puertos[handle].Abierto ? 0 : -1;
}

int SetBaudRate(int handle, long) {
    return handle >= 0 && handle < FISCAL_PORTS && Puertos[handle].Abierto ? 0 : -1;
}
