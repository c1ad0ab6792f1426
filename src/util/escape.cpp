/*
 * Quotes outside text for logs and replies, and formats times. Both text functions run one shared
 * loop and differ only in the test that says which bytes pass unchanged.
 */
#include "util/escape.h"

#include <ctime>

#include "util/os.h"

namespace util {

namespace {

template <typename Shown>
std::string Escaped(std::string_view text, Shown shown) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, because a plain char may be negative from 80h up, and c >> 4 would then index
        // outside hex.
        unsigned char c = static_cast<unsigned char>(ch);
        if (shown(c)) {
            out += ch;
        } else {
            out += "\\x";
            // High nibble first: byte 1Bh gives 1, then B, so \x1B.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string ShowControls(std::string_view text) {
    return Escaped(text, [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

std::string ShowAscii(std::string_view text) {
    return Escaped(text, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

std::string LocalTimeText(long long seconds) {
    char text[32];
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    os::LocalTime(t, &tm);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

std::string LocalTimeNow() {
    return LocalTimeText(static_cast<long long>(time(nullptr)));
}

}  // namespace util
