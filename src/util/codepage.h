// Text from outside in UTF-8 (a request body, a command file read as UTF-8) to code page 437, the
// controller's one byte a character. The bytes must be well-formed UTF-8: an overlong form, a
// surrogate or a truncated sequence is refused, never read as some other character (an overlong
// NUL or STX would otherwise reach a frame).
#pragma once
#include <string>
#include <string_view>

namespace util {

// The whole text, ASCII (NUL included) unchanged. False when a character has no code page 437
// form or the bytes are not UTF-8; *what then says which, in UTF-8 that can be shown anywhere:
// the character in quotes, or the bytes as \xHH.
bool Utf8ToCp437(std::string_view utf8, std::string* out, std::string* what = nullptr);

// The same line by line (a line ends at LF, which stays): false with *line the number, from 1,
// of the first line that cannot be converted and *what the reason as above.
bool Utf8LinesToCp437(std::string_view utf8, std::string* out, int* line,
                      std::string* what = nullptr);

}  // namespace util
