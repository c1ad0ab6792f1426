// The paper roll: what the emulated printer prints, as UTF-8 text a person can read.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// Code page 437 (the line's one byte a character) to UTF-8. Control bytes become blanks.
std::string Cp437ToUtf8(const std::string& text);

class Paper {
public:
    Paper() = default;
    ~Paper();
    Paper(const Paper&) = delete;
    Paper& operator=(const Paper&) = delete;
    bool Open(const std::string& path, std::string* error);  // appends; empty path: no paper
    void Print(const std::vector<std::string>& lines);       // lines in code page 437
private:
    FILE* file_ = nullptr;
};

}  // namespace sim
