// The emulator's frame parser on the host's bytes, one at a time, in both framings: every frame
// it takes as intact carries a right checksum and reads the same again on its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/framing.h"

namespace {

bool ChecksumRight(const std::string& raw) {
    size_t etx = raw.rfind('\x03', raw.size() >= 5 ? raw.size() - 5 : 0);
    if (raw.size() < 5 || etx != raw.size() - 5) return false;
    unsigned sum = 0;
    for (size_t i = 0; i <= etx; ++i) sum += static_cast<unsigned char>(raw[i]);
    unsigned got = 0;
    return std::sscanf(raw.c_str() + etx + 1, "%4x", &got) == 1 && got == (sum & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool newFraming = data[0] & 1;
    sim::FrameParser parser(newFraming);
    for (size_t i = 1; i < size; ++i) {
        sim::FrameEvent ev = parser.Take(data[i]);
        if (ev.kind != sim::FrameEvent::Command) continue;
        if (!ChecksumRight(ev.raw)) std::abort();
        sim::FrameParser again(newFraming);
        sim::FrameEvent same;
        for (unsigned char c : ev.raw) same = again.Take(c);
        if (same.kind != sim::FrameEvent::Command || same.text != ev.text || same.seq != ev.seq)
            std::abort();
    }
    return 0;
}
