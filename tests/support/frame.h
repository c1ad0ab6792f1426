// Fiscal frames as the host and the controller send them: STX, sequence number, ESC in the
// protocol's newer variant, the text, ETX and the checksum as four hexadecimal digits. The one
// builder of frames for the tests and the benchmarks (the library's own is what they check).
#pragma once
#include <string>

// How the four checksum digits are written: the library writes them in lower case; a controller
// may send either.
enum class Digits { Lower, Upper };

// The four digits of the sum of the bytes from STX through ETX.
std::string FrameChecksum(const std::string& frameThroughEtx, Digits digits = Digits::Lower);
// The frame of text with sequence number seq.
std::string FiscalFrame(unsigned char seq, const std::string& text, bool esc = false,
                        Digits digits = Digits::Lower);
