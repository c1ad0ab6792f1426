// Fiscal frames as a controller sends them: STX, sequence number, optional ESC, text, ETX and
// the checksum as four lower-case hexadecimal digits.
#pragma once
#include <string>

// The four digits of the sum of the bytes from STX through ETX.
std::string FrameChecksum(const std::string& frameThroughEtx);
std::string FiscalFrame(char seq, const std::string& text, bool esc = false);
