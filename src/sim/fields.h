// Checks and formats of the texts that commands and answers carry, and of the 40-column paper.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

inline constexpr size_t kColumns = 40;  // characters on one printed line

// Amounts: hundredths in, "1234.50" out; a decimal text (optional sign, at most one point) in.
std::string FormatAmount(int64_t hundredths);
bool ParseAmount(const std::string& text, double* value);
int64_t Hundredths(double value);
// left and right on one line of kColumns characters (left is shortened when both do not fit).
std::string Line40(const std::string& left, const std::string& right);
// A printed rule: a whole line of c.
inline std::string Rule(char c) {
    return std::string(kColumns, c);
}

std::string Trim(const std::string& s);             // blanks off both ends
std::string Cut(const std::string& s, size_t n);    // at most n characters
bool AllDigits(const std::string& s);               // not empty, decimal digits only
bool ValidDate(const std::string& s);               // AAMMDD
bool ValidTime(const std::string& s);               // HHMMSS
bool OneOf(const std::string& f, const char* set);  // one character, one of set
std::string Num(long n, int width);                 // zero-padded decimal
std::string Hex4(unsigned v);                       // four upper-case hexadecimal digits

}  // namespace sim
