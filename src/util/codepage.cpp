/*
 * Converts text between code page 437 and UTF-8 by way of Unicode code points. ASCII maps to
 * itself; kHigh serves both directions, indexed by byte one way and searched by code point the
 * other. Utf8ToCp437 decodes a character, looks up its byte and stops at the first failure;
 * Utf8LinesToCp437 runs it on one line at a time to learn where that was. Cp437ToUtf8 goes the
 * opposite way and cannot refuse a byte, since each has a code point.
 */
#include "util/codepage.h"

#include <cstdio>

namespace util {

namespace {

// Code page 437, 0x80..0xFF, as Unicode code points.
constexpr unsigned short kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        // Where char is signed, bytes from 80h up are negative, and the shift below would give a
        // negative index.
        unsigned char c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

}  // namespace

// The index found plus 80h is the byte: 00E9h is at index 2, so it gives 82h.
int Cp437Of(unsigned codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    for (int i = 0; i < 128; ++i)
        if (kHigh[i] == codePoint) return 0x80 + i;
    return -1;
}

unsigned UnicodeOf(unsigned char byte) {
    return byte < 0x80 ? byte : kHigh[byte - 0x80];
}

long DecodeUtf8(const unsigned char* s, size_t size, int* len) {
    unsigned char c = s[0];
    *len = 1;
    if (c < 0x80) return c;
    int n;
    unsigned long cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return -1;
    }
    for (int i = 1; i < n; ++i) {
        // The size test comes first, so s[i] is not read past the end. On failure *len counts the
        // bytes before the missing or wrong one: E2 41 gives 1.
        if (static_cast<size_t>(i) >= size || (s[i] & 0xC0) != 0x80) {
            *len = i;
            return -1;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    *len = n;
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 80h, and is refused; *len is then still 2.
    static const unsigned long least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
    return static_cast<long>(cp);
}

// Writes no terminating NUL; out needs room for three bytes.
int EncodeUtf8(unsigned codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    // Four bits, then six and six: 2591h becomes E2 96 91. From 10000h up the first part would
    // spill over the lead byte's marker bits.
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
}

bool Utf8ToCp437(std::string_view utf8, std::string* out, std::string* what) {
    out->clear();
    // Enough for the whole result, as each character takes at least one byte in UTF-8 and exactly
    // one here.
    out->reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        int n;
        long cp = DecodeUtf8(bytes + i, utf8.size() - i, &n);
        if (cp < 0) {
            // The bad byte and what follows of its would-be sequence, at most four bytes.
            size_t shown = 1;
            while (shown < 4 && i + shown < utf8.size() && (bytes[i + shown] & 0xC0) == 0x80)
                ++shown;
            // Written as hex, the bad bytes leave the message itself valid UTF-8.
            if (what != nullptr) *what = "bytes que no son UTF-8 (" + Hex(utf8.substr(i, shown)) + ")";
            return false;
        }
        int code = Cp437Of(static_cast<unsigned>(cp));
        if (code < 0) {
            if (what != nullptr) {
                char text[24];
                snprintf(text, sizeof text, "U+%04lX", cp);
                *what = "el caracter \"" + std::string(utf8.substr(i, static_cast<size_t>(n))) +
                        "\" (" + text + "), que el controlador no tiene";
            }
            return false;
        }
        *out += static_cast<char>(code);
        i += static_cast<size_t>(n);
    }
    return true;
}

bool Utf8LinesToCp437(std::string_view utf8, std::string* out, int* line, std::string* what) {
    out->clear();
    std::string converted;
    int number = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        ++number;
        size_t nl = utf8.find('\n', pos);
        // The LF goes with its line, so "a\nb" is two lines and "a\n" just one.
        size_t end = nl == std::string_view::npos ? utf8.size() : nl + 1;
        if (!Utf8ToCp437(utf8.substr(pos, end - pos), &converted, what)) {
            *line = number;
            return false;
        }
        *out += converted;
        pos = end;
    }
    *line = 0;
    return true;
}

std::string Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    char enc[4];
    // EncodeUtf8 fills enc while the arguments are evaluated, before append copies from it.
    for (char c : cp437)
        out.append(enc, static_cast<size_t>(EncodeUtf8(UnicodeOf(static_cast<unsigned char>(c)), enc)));
    return out;
}

}  // namespace util
