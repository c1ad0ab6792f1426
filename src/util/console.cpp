// What the console does the same on every platform: code page 437 text shown in UTF-8. The
// terminal itself is the platform's: console_posix.cpp, console_windows.cpp.
#include "util/console.h"

#include <cstring>

#include "util/codepage.h"

namespace os {

void Cp437ToUtf8(const char* cp437, char* out, int outSize) {
    if (outSize <= 0) return;
    int o = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(cp437); *s; ++s) {
        char enc[4];
        int n = util::EncodeUtf8(util::UnicodeOf(*s), enc);
        if (o + n > outSize - 1) break;  // whole characters only
        std::memcpy(out + o, enc, static_cast<size_t>(n));
        o += n;
    }
    out[o] = '\0';
}

std::string Cp437CharToUtf8(unsigned char c) {
    char enc[4];
    return std::string(enc, static_cast<size_t>(util::EncodeUtf8(util::UnicodeOf(c), enc)));
}

int Utf8Width(const char* utf8) {
    int n = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8); *s; ++s)
        if ((*s & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace os
