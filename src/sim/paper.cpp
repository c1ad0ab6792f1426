/*
 * Turns printed lines from code page 437 into UTF-8 and appends them to a text file. Open() picks
 * the file; with an empty path file_ stays null and Print() drops what it is given. Print()
 * converts a line first and trims it afterwards, so control bytes at its end, blanks by then, go
 * too.
 */
#include "sim/paper.h"

#include <cerrno>
#include <cstring>

#include "util/console.h"

namespace sim {

std::string Cp437ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        // One blank for one byte keeps the columns of the line aligned.
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += os::Cp437CharToUtf8(c);
        }
    }
    return out;
}

Paper::~Paper() {
    if (file_) std::fclose(file_);
}

bool Paper::Open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        *error = "no se puede abrir el archivo de papel " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Paper::Print(const std::vector<std::string>& lines) {
    if (!file_) return;
    for (const auto& l : lines) {
        std::string u = Cp437ToUtf8(l);
        // Trailing blanks are paper, not text.
        while (!u.empty() && u.back() == ' ') u.pop_back();
        std::fputs(u.c_str(), file_);
        std::fputc('\n', file_);
    }
    // Flushed once per batch, so a reader of the file sees it while the emulator runs on.
    std::fflush(file_);
}

}  // namespace sim
