// Whether a text of the tables can be shown on the tester's console, which speaks code page 437:
// UTF-8 holding printable ASCII, line ends and only the Spanish letters of that code page.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace console_text {

// Characters of a UTF-8 text, or -1 when it is not well-formed UTF-8.
inline int Utf8Length(const std::string& s) {
    int n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        const unsigned char c = s[i];
        const size_t len = c < 0x80             ? 1
                           : (c & 0xE0) == 0xC0 ? 2
                           : (c & 0xF0) == 0xE0 ? 3
                           : (c & 0xF8) == 0xF0 ? 4
                                                : 0;
        if (len == 0 || i + len > s.size()) return -1;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
        i += len;
    }
    return n;
}

inline ::testing::AssertionResult ConsoleCanShow(const std::string& t) {
    if (Utf8Length(t) < 0) return ::testing::AssertionFailure() << "not UTF-8: " << t;
    static const std::string letters[] = {"á", "é", "í", "ó", "ú", "ñ",
                                          "Ñ", "É", "ü", "Ü", "¿", "¡"};
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = t[i];
        if (c < 0x80) {
            if (c != '\n' && (c < 0x20 || c >= 0x7F))
                return ::testing::AssertionFailure() << "byte " << int(c) << " in: " << t;
            ++i;
            continue;
        }
        bool known = false;
        for (const std::string& l : letters)
            if (t.compare(i, l.size(), l) == 0) {
                known = true;
                i += l.size();
                break;
            }
        if (!known)
            return ::testing::AssertionFailure()
                   << "character not in the console's code page in: " << t;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace console_text
