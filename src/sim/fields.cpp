#include "sim/fields.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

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

int64_t Hundredths(double v) {
    return static_cast<int64_t>(std::llround(v * 100.0));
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
    return f.size() == 1 && std::strchr(set, f[0]) != nullptr && f[0] != 0;
}

std::string FormatAmount(int64_t h) {
    char b[40];
    int64_t a = h < 0 ? -h : h;
    std::snprintf(b, sizeof b, "%s%lld.%02lld", h < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return b;
}

bool ParseAmount(const std::string& text, double* value) {
    std::string s = Trim(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits = true;
        } else if (s[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    *value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(*value) && std::fabs(*value) < 1e11;
}

std::string Line40(const std::string& left, const std::string& right) {
    std::string l = Cut(left, kColumns), r = Cut(right, kColumns);
    // At least one blank between the two.
    if (l.size() + r.size() + 1 > kColumns)
        l = Cut(l, r.size() >= kColumns - 1 ? 0 : kColumns - 1 - r.size());
    return l + std::string(kColumns - l.size() - r.size(), ' ') + r;
}

}  // namespace sim
