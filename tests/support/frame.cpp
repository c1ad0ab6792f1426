#include "support/frame.h"

#include <cstdio>

std::string FrameChecksum(const std::string& frameThroughEtx) {
    unsigned sum = 0;
    for (unsigned char c : frameThroughEtx) sum += c;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", sum & 0xFFFF);
    return digits;
}

std::string FiscalFrame(char seq, const std::string& text, bool esc) {
    std::string f = std::string("\x02") + seq + (esc ? "\x1b" : "") + text + "\x03";
    return f + FrameChecksum(f);
}
