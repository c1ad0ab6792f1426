// Code page 437 (the controller's one byte a character) and UTF-8 (terminals, HTTP clients,
// command files read as UTF-8). UTF-8 from outside must be well-formed: an overlong form, a
// surrogate, a code beyond 10FFFFh or a sequence cut short is refused, never read as some other
// character (an overlong NUL or STX would otherwise reach a frame).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// The byte of code page 437 for a Unicode code point, or -1 when the code page lacks it.
int Cp437Of(unsigned codePoint);
// The Unicode code point of a code page 437 byte.
unsigned UnicodeOf(unsigned char byte);
// Decodes the UTF-8 character at the start of s (size bytes there, size >= 1): its code point, or
// -1 when the bytes are not well-formed UTF-8. *len receives the bytes it spans (at least 1).
long DecodeUtf8(const unsigned char* s, size_t size, int* len);
// Encodes a code point below 10000h; returns the bytes written (1 to 3).
int EncodeUtf8(unsigned codePoint, char* out);

// The whole text, ASCII (NUL included) unchanged. False when a character has no code page 437
// form or the bytes are not UTF-8; *what then says which, in words that fit after "tiene" and
// that can be shown anywhere: the character in quotes with its code, or the bytes as \xHH.
bool Utf8ToCp437(std::string_view utf8, std::string* out, std::string* what = nullptr);

// The same line by line (a line ends at LF, which stays): false with *line the number, from 1,
// of the first line that cannot be converted and *what the reason as above.
bool Utf8LinesToCp437(std::string_view utf8, std::string* out, int* line,
                      std::string* what = nullptr);

// Code page 437 text in UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace util
