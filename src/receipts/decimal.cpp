/*
 * Turns decimal text into an integer and a count of decimals, and back into text, without floating
 * point. ParseDecimal is the strict reader and normalises what it reads; ParseAnswerAmount first
 * tidies the looser forms of a controller and then relies on it, while ParseAnswerNumber reads
 * plain digits by itself. FormatCents goes through FormatDecimal. The digit limits checked while
 * parsing are what keep the later powers of ten and products within an int64_t. The readers write
 * their value only on success.
 */
#include "receipts/decimal.h"

#include <cstdlib>

namespace receipts {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Holds up to n = 18; 10^19 would not fit an int64_t. A negative n gives 1.
int64_t Pow10(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

std::string_view Blankless(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// Dividing by the scale drops the decimals: 1234.5 is 12345 / 10 = 1234, so 4 digits, and 0.05 is
// 5 / 100 = 0, so none.
int Decimal::IntegerDigits() const {
    int64_t whole = (units < 0 ? -units : units) / Pow10(scale);
    int n = 0;
    for (; whole > 0; whole /= 10) ++n;
    return n;
}

// 1.5 is units 15 at scale 1, so At(2) gives 150. s must not be below scale, since the units would
// then come back unchanged.
int64_t Decimal::At(int s) const {
    return units * Pow10(s - scale);
}

bool ParseDecimal(std::string_view text, bool jsonNumber, Decimal* out, std::string* why) {
    const std::string_view notNumber =
        "no es un numero: se esperan digitos y un punto decimal (por ejemplo 4.25)";
    size_t i = 0, n = text.size();
    bool negative = i < n && text[i] == '-';
    if (negative) ++i;
    // Both sides of the point are gathered in one run and scale remembers where it stood: "4.25"
    // gives "425" with scale 2.
    std::string digits;  // the digits before and after the point
    size_t intStart = i;
    while (i < n && IsDigit(text[i])) digits += text[i++];
    if (i == intStart) {
        *why = notNumber;
        return false;
    }
    long scale = 0;
    if (i < n && text[i] == '.') {
        ++i;
        size_t fracStart = i;
        while (i < n && IsDigit(text[i])) digits += text[i++];
        if (i == fracStart) {
            *why = notNumber;
            return false;
        }
        scale = static_cast<long>(i - fracStart);
    }
    if (jsonNumber && i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool down = i < n && text[i] == '-';
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        size_t expStart = i;
        long exponent = 0;
        while (i < n && IsDigit(text[i])) {
            // Beyond this every value with a digit that is not zero is out of range anyway.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == expStart) {
            *why = notNumber;
            return false;
        }
        // The exponent only moves the point: "12e2" gives digits "12" with scale -2, and "5e-3"
        // gives "5" with scale 3.
        scale += down ? exponent : -exponent;
    }
    if (i != n) {
        *why = text.find(',') != std::string_view::npos
                   ? "no es un numero: el separador decimal es el punto (por ejemplo 4.25)"
                   : std::string(notNumber);
        return false;
    }
    size_t first = digits.find_first_not_of('0');
    // Zero is settled here, before the size checks, so "-0" and "0e999" are both a plain zero
    // without sign or scale. It also guarantees a nonzero digit for the trimming below, which
    // would otherwise empty the text.
    if (first == std::string::npos) {  // zero, however it is written
        *out = Decimal{};
        return true;
    }
    digits.erase(0, first);
    // Zeros that end the decimals say nothing; an exponent may leave whole zeros to add.
    while (scale > 0 && digits.back() == '0') {
        digits.pop_back();
        --scale;
    }
    // Tested before the zeros are added, so that a huge exponent is refused without building a
    // text of that length.
    if (scale < 0 && static_cast<long>(digits.size()) - scale > kMaxDigits) {
        *why = "tiene demasiadas cifras";
        return false;
    }
    if (scale < 0) {
        digits.append(static_cast<size_t>(-scale), '0');
        scale = 0;
    }
    if (static_cast<int>(digits.size()) > kMaxDigits) {
        *why = "tiene demasiadas cifras";
        return false;
    }
    if (scale > kMaxDigits) {
        *why = "tiene demasiados decimales";
        return false;
    }
    // At most 18 digits are left here, so the sum cannot overflow.
    int64_t units = 0;
    for (char c : digits) units = units * 10 + (c - '0');
    out->units = negative ? -units : units;
    out->scale = static_cast<int>(scale);
    return true;
}

std::string FormatDecimal(const Decimal& value, int decimals) {
    int64_t a = value.units < 0 ? -value.units : value.units;
    std::string digits = std::to_string(a);
    // Zeros bring the digits up to the decimals wanted: 4.25 with 4 decimals becomes "42500", cut
    // below into "4.2500".
    if (decimals > value.scale) digits.append(static_cast<size_t>(decimals - value.scale), '0');
    // Leaves at least one digit before the point: for -5 hundredths, "5" becomes "005" and the
    // result is "-0.05".
    if (static_cast<int>(digits.size()) <= decimals)
        digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    std::string out = value.units < 0 ? "-" : "";
    out += digits.substr(0, digits.size() - decimals);
    if (decimals > 0) out += "." + digits.substr(digits.size() - decimals);
    return out;
}

std::string FormatCents(int64_t cents) {
    return FormatDecimal(Decimal{cents, 2}, 2);
}

bool ParseAnswerAmount(std::string_view text, int64_t* cents) {
    std::string_view s = Blankless(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    Decimal d;
    std::string why;
    // An answer may write ".5" or "5.": read them as the controller meant.
    std::string padded(s);
    if (!padded.empty() && padded.back() == '.') padded += '0';
    size_t dot = padded.find('.');
    if (dot != std::string::npos && (dot == 0 || padded[dot - 1] == '-')) padded.insert(dot, "0");
    // Trailing zeros are already gone, so "1.500" passes and "1.505" does not. The 16 whole digits
    // plus 2 decimals make the 18 that At(2) can hold.
    if (!ParseDecimal(padded, false, &d, &why) || d.scale > 2 || d.IntegerDigits() > 16)
        return false;
    *cents = d.At(2);
    return true;
}

bool ParseAnswerNumber(std::string_view text, long* value) {
    std::string_view s = Blankless(text);
    // Nine digits fit a long even where it has 32 bits. Leading zeros count towards the nine.
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

}  // namespace receipts
