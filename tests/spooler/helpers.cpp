/*
 * Reads and writes whole files as raw bytes, and checks texts and log lines for the tests.
 * LogMessages builds on ReadFile and strips the time stamps, so its result can go straight to
 * InOrder. Malformed log lines are reported as test failures rather than thrown.
 */
#include "helpers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

// A file that cannot be opened reads as empty, so LogMessages then returns no messages.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> LogMessages(const std::string& path) {
    std::string all = ReadFile(path);
    static const std::regex stamp(
        R"(^(0[1-9]|[12][0-9]|3[01])/(0[1-9]|1[0-2])-([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]: )");
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log line without CR LF: " << all.substr(pos);
            break;
        }
        std::string line = all.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) {  // the line end of a message that ended in a line feed
            if (!out.empty()) out.back() += "\n";
            continue;
        }
        if (!std::regex_search(line, stamp)) {
            ADD_FAILURE() << "log line without its time stamp: " << line;
            out.push_back(line);
            continue;
        }
        // The matched stamp is 16 characters long: "05/11-09:30:00: Listo" yields "Listo".
        out.push_back(line.substr(16));
    }
    return out;
}

bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& seq) {
    size_t i = 0;
    // Other lines may stand between the matches: a, x, b contains a, b but not b, a.
    for (const auto& line : all)
        if (i < seq.size() && line == seq[i]) ++i;
    return i == seq.size();
}

void PointLink(const std::string& link, const std::string& target) {
    std::string next = link + ".new";
    // A leftover from an earlier run would make symlink fail.
    unlink(next.c_str());
    ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0) << next;
    // The rename replaces the link in one step, so link is never missing meanwhile.
    ASSERT_EQ(rename(next.c_str(), link.c_str()), 0) << link;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by one counts overlaps: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
