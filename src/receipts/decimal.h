// Exact decimal numbers for quantities, prices, rates and amounts: read from a text (a JSON
// string, or the text of a JSON number as it stood in the document), never through binary
// floating point.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace receipts {

inline constexpr int kMaxDigits = 18;  // significant digits an int64_t always holds

// The value units / 10^scale. Values read by ParseDecimal are normalised: the decimals never end
// in a zero, and there are at most kMaxDigits significant digits and kMaxDigits decimals.
struct Decimal {
    int64_t units = 0;
    int scale = 0;

    bool Negative() const { return units < 0; }
    bool Zero() const { return units == 0; }
    // Digits before the point (0 for a value below 1).
    int IntegerDigits() const;
    // units at the larger scale s: the value times 10^s. The caller makes sure that
    // IntegerDigits() + s <= kMaxDigits.
    int64_t At(int s) const;
    bool operator==(const Decimal&) const = default;
};

// A decimal text: an optional '-', digits, and optionally a point followed by digits. With
// jsonNumber, the text of a JSON number (an exponent allowed). False with *why, words that follow
// the value's JSON path.
bool ParseDecimal(std::string_view text, bool jsonNumber, Decimal* out, std::string* why);

// value with exactly `decimals` decimals (its scale must not exceed them): "4.25", "1.0000".
std::string FormatDecimal(const Decimal& value, int decimals);

// Hundredths as "6.45", "-0.05".
std::string FormatCents(int64_t cents);

// An amount as a controller answers it ("1234.50", "-3.2", "12", blanks around it): in
// hundredths. False when it is no amount or has more than two decimals that are not zero.
bool ParseAnswerAmount(std::string_view text, int64_t* cents);

// Unsigned decimal digits of an answer ("00000124", blanks around it): false when it is none.
bool ParseAnswerNumber(std::string_view text, long* value);

}  // namespace receipts
