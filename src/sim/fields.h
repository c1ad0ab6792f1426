// Checks and formats of the texts that commands and answers carry, and of the 40-column paper.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr size_t kColumns = 40;  // characters on one printed line

// A decimal number read exactly from its text: the value is units / 10^scale.
struct Decimal {
    int64_t units = 0;
    int scale = 0;
    bool Negative() const { return units < 0; }
};

// Amounts: hundredths in, "1234.50" out; a decimal text (optional sign, at most one point,
// surrounding blanks) in, below 10^11 in size and of at most 18 significant digits.
std::string FormatAmount(int64_t hundredths);
bool ParseAmount(const std::string& text, Decimal* value);
// The value in hundredths, rounded half away from zero.
int64_t Hundredths(const Decimal& value);
// The text of value with at least minDecimals decimals (more when it has them): "1.500", "0.3333".
std::string FormatDecimal(const Decimal& value, int minDecimals);
// left and right on one line of kColumns characters (left is shortened when both do not fit).
std::string Line40(const std::string& left, const std::string& right);
// A description and its amount: on one line when both fit with a blank between them, else the
// description on a line of its own and the amount right-aligned on the next, so that neither is
// cut. description is at most kColumns characters.
void AmountLines(const std::string& description, const std::string& amount,
                 std::vector<std::string>* paper);
// text in lines of at most kColumns characters (an empty text: no line).
void WrapLines(const std::string& text, std::vector<std::string>* paper);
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
