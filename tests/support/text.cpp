/*
 * Stateless string helpers for building texts, checking what a run produced and making control
 * bytes legible.
 */
#include "support/text.h"

std::string Fields(std::initializer_list<std::string_view> fields) {
    std::string text;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) text += '\x1c';
        first = false;
        text += f;
    }
    return text;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& seq) {
    size_t i = 0;
    for (const auto& line : all)
        if (i < seq.size() && line == seq[i]) ++i;
    return i == seq.size();
}

std::string Printable(const std::string& bytes) {
    std::string shown;
    // As unsigned char, bytes from 80h up stay at 128 or more; as negative signed values they
    // would pass the test for control bytes.
    for (unsigned char c : bytes)
        shown += c < 0x20 ? "<" + std::to_string(c) + ">" : std::string(1, static_cast<char>(c));
    return shown;
}
