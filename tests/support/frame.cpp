/*
 * Builds frames by summing the bytes from STX through ETX and appending that sum.
 */
#include "support/frame.h"

#include <cstdio>

std::string FrameChecksum(const std::string& frameThroughEtx, Digits digits) {
    unsigned sum = 0;
    for (unsigned char c : frameThroughEtx) sum += c;
    char text[8];
    // Bytes 02 20 41 03 add up to 0x66, giving "0066".
    std::snprintf(text, sizeof text, digits == Digits::Lower ? "%04x" : "%04X", sum & 0xFFFF);
    return text;
}

std::string FiscalFrame(unsigned char seq, const std::string& text, bool esc, Digits digits) {
    std::string f =
        std::string("\x02") + static_cast<char>(seq) + (esc ? "\x1b" : "") + text + "\x03";
    return f + FrameChecksum(f, digits);
}
