/*
 * Turns command texts into exact values and values back into text, and lays out lines for the
 * 40-column paper. ParseAmount reads a decimal into integer units and a scale, so no binary
 * fraction is involved; Hundredths then rounds it to the unit in which amounts are kept, and
 * FormatAmount or FormatDecimal writes it out. Line40 pads or shortens two texts to fill exactly
 * one line, and AmountLines builds on it. The functions share no state.
 */
#include "sim/fields.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

// Only the space counts as a blank; a text of blanks alone gives an empty one.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

std::string Cut(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    // Read as unsigned char because isdigit is undefined for the negative values a plain char may
    // hold.
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

bool ValidDate(const std::string& s) {
    if (s.size() != 6 || !AllDigits(s)) return false;
    int m = std::atoi(s.substr(2, 2).c_str()), d = std::atoi(s.substr(4, 2).c_str());
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

bool ValidTime(const std::string& s) {
    if (s.size() != 6 || !AllDigits(s)) return false;
    return std::atoi(s.substr(0, 2).c_str()) < 24 && std::atoi(s.substr(2, 2).c_str()) < 60 &&
           std::atoi(s.substr(4, 2).c_str()) < 60;
}

namespace {

constexpr int kMaxDigits = 18;  // significant digits an int64_t holds whatever they are

int64_t Pow10(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

}  // namespace

int64_t Hundredths(const Decimal& v) {
    if (v.scale <= 2) return v.units * Pow10(2 - v.scale);
    int64_t div = Pow10(v.scale - 2);
    // For 1.005 the units are 1005 and div is 10: q is 100, r is 5, and as 5 >= 10 - 5 the result
    // is 101.
    int64_t q = v.units / div, r = v.units % div;
    // Half away from zero: the remainder carries the sign of the value.
    if (r >= div - r && r > 0) ++q;
    if (-r >= div + r && r < 0) --q;
    return q;
}

std::string FormatDecimal(const Decimal& v, int minDecimals) {
    int scale = v.scale > minDecimals ? v.scale : minDecimals;
    int64_t a = v.units < 0 ? -v.units : v.units;
    // Digits of the value at the wanted scale, at least one before the point.
    std::string digits = std::to_string(a) + std::string(scale - v.scale, '0');
    // Leading zeros make room for the point: 0.05 has the single digit "5" at scale 2, which
    // becomes "005" and then "0.05".
    if (digits.size() <= static_cast<size_t>(scale))
        digits.insert(0, scale + 1 - digits.size(), '0');
    std::string out = v.units < 0 ? "-" : "";
    out += digits.substr(0, digits.size() - scale);
    if (scale > 0) out += "." + digits.substr(digits.size() - scale);
    return out;
}

std::string Num(long n, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*ld", width, n);
    return b;
}

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

bool OneOf(const std::string& f, const char* set) {
    // strchr also finds the zero that ends set, so a zero character has to be ruled out on its
    // own.
    return f.size() == 1 && std::strchr(set, f[0]) != nullptr && f[0] != 0;
}

std::string FormatAmount(int64_t h) {
    char b[40];
    // The sign is printed apart because -50 / 100 is 0 and would lose it: -50 gives "-0.50".
    int64_t a = h < 0 ? -h : h;
    std::snprintf(b, sizeof b, "%s%lld.%02lld", h < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return b;
}

// Writes value only on success.
bool ParseAmount(const std::string& text, Decimal* value) {
    std::string s = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string digits;  // significant digits, leading zeros dropped
    int scale = 0, integerDigits = 0;
    bool any = false, dot = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (dot) ++scale;
            // Leading zeros are not kept, yet those after the point still count in scale: "0.05"
            // gives units 5 at scale 2.
            if (!digits.empty() || c != '0') {
                digits += c;
                if (!dot) ++integerDigits;
            }
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    // Refuses an empty text, a lone sign and a lone point.
    if (!any) return false;
    // Zeros that end the decimals say nothing.
    while (scale > 0 && !digits.empty() && digits.back() == '0') {
        // "1.50" goes from 150 at scale 2 to 15 at scale 1, so zeros at the end use up none of the
        // 18 digits.
        digits.pop_back();
        --scale;
    }
    if (digits.empty()) scale = 0;
    if (integerDigits > 11 || static_cast<int>(digits.size()) > kMaxDigits) return false;
    int64_t units = 0;
    for (char c : digits) units = units * 10 + (c - '0');
    value->units = negative ? -units : units;
    value->scale = scale;
    return true;
}

std::string Line40(const std::string& left, const std::string& right) {
    // The right text has priority: with 8 characters there, the left keeps at most 31, and from 39
    // on it disappears.
    std::string l = Cut(left, kColumns), r = Cut(right, kColumns);
    // At least one blank between the two.
    if (l.size() + r.size() + 1 > kColumns)
        l = Cut(l, r.size() >= kColumns - 1 ? 0 : kColumns - 1 - r.size());
    return l + std::string(kColumns - l.size() - r.size(), ' ') + r;
}

}  // namespace sim

namespace sim {

void AmountLines(const std::string& description, const std::string& amount,
                 std::vector<std::string>* paper) {
    if (description.size() + 1 + amount.size() <= kColumns) {
        paper->push_back(Line40(description, amount));
    } else {
        paper->push_back(Cut(description, kColumns));
        paper->push_back(Line40("", amount));
    }
}

void WrapLines(const std::string& text, std::vector<std::string>* paper) {
    for (size_t at = 0; at < text.size(); at += kColumns)
        paper->push_back(text.substr(at, kColumns));
}

}  // namespace sim
