#include "util/codepage.h"

#include <array>

#include "util/console.h"

namespace util {

namespace {

// Code point -> byte 80h..FFh of the code page (-1: none), from the console's one table. The
// code page's characters all lie below U+2600.
constexpr unsigned kLimit = 0x2600;

unsigned CodePoint(std::string_view seq) {
    unsigned char c = static_cast<unsigned char>(seq[0]);
    if (seq.size() == 1) return c;
    unsigned cp = c & (0x7F >> seq.size());
    for (size_t i = 1; i < seq.size(); ++i) cp = cp << 6 | (static_cast<unsigned char>(seq[i]) & 0x3F);
    return cp;
}

const std::array<short, kLimit>& HighBytes() {
    static const std::array<short, kLimit> bytes = [] {
        std::array<short, kLimit> b;
        b.fill(-1);
        for (int i = 0x80; i <= 0xFF; ++i) {
            unsigned cp = CodePoint(os::Cp437CharToUtf8(static_cast<unsigned char>(i)));
            if (cp < kLimit) b[cp] = static_cast<short>(i);
        }
        return b;
    }();
    return bytes;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The length of the well-formed UTF-8 sequence at the start of s (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF), or 0.
size_t SequenceLength(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    unsigned char second = static_cast<unsigned char>(s[1]);
    if (second < lo || second > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

bool Utf8ToCp437(std::string_view utf8, std::string* out, std::string* what) {
    out->clear();
    out->reserve(utf8.size());
    const auto& bytes = HighBytes();
    for (size_t i = 0; i < utf8.size();) {
        size_t n = SequenceLength(utf8.substr(i));
        if (n == 0) {
            // The bad byte and what follows of its would-be sequence, at most four bytes.
            size_t shown = 1;
            while (shown < 4 && i + shown < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + shown]) & 0xC0) == 0x80)
                ++shown;
            if (what != nullptr) *what = "bytes que no son UTF-8 (" + Hex(utf8.substr(i, shown)) + ")";
            return false;
        }
        if (n == 1) {
            *out += utf8[i];
        } else {
            std::string_view seq = utf8.substr(i, n);
            unsigned cp = CodePoint(seq);
            if (cp >= kLimit || bytes[cp] < 0) {
                if (what != nullptr)
                    *what = "\"" + std::string(seq) + "\", un caracter que el controlador no tiene";
                return false;
            }
            *out += static_cast<char>(bytes[cp]);
        }
        i += n;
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

}  // namespace util
