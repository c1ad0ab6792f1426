// The host's side of the line in the emulator's tests: frames built and answers read by code of
// the tests' own, not by the protocol library the emulator is meant to check.
#pragma once
#include <strings.h>

#include <string>
#include <vector>

#include "support/frame.h"

namespace hostframes {

inline constexpr char STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15, DC2 = 0x12, DC4 = 0x14,
                      ESC = 0x1B, FS = 0x1C;

inline std::string T(std::string s) {
    for (char& c : s)
        if (c == '|') c = FS;
    return s;
}

// A command frame as the host sends it, "|" in text standing for FS.
inline std::string Frame(unsigned char seq, const std::string& text, bool esc = false) {
    return FiscalFrame(seq, T(text), esc);
}

// The answer frame found in bytes: its fields split at FS (code first, then the status words).
struct Answer {
    bool found = false, sumOk = false, esc = false;
    unsigned char seq = 0;
    std::vector<std::string> fields;
};

inline Answer Parse(const std::string& bytes) {
    Answer a;
    size_t s = bytes.find(STX);
    if (s == std::string::npos) return a;
    size_t e = bytes.find(ETX, s);
    if (e == std::string::npos || bytes.size() < e + 5) return a;
    a.found = true;
    a.sumOk = strncasecmp(bytes.c_str() + e + 1, FrameChecksum(bytes.substr(s, e - s + 1)).c_str(),
                          4) == 0;
    a.seq = static_cast<unsigned char>(bytes[s + 1]);
    size_t t = s + 2;
    if (bytes[t] == ESC) {
        a.esc = true;
        ++t;
    }
    std::string text = bytes.substr(t, e - t), cur;
    for (char c : text) {
        if (c == FS) {
            a.fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    a.fields.push_back(cur);
    return a;
}

}  // namespace hostframes

using namespace hostframes;
