/*
 * Splits a log at CR LF and returns its messages in order. Malformed lines are reported as
 * non-fatal test failures, so the caller still gets a list.
 */
#include "support/spooler_log.h"

#include <regex>

#include "support/files.h"
#include "support/text.h"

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
        // The matched stamp is 16 characters long, its final space included: "01/02-03:04:05:
        // Hola" becomes "Hola".
        out.push_back(line.substr(16));
    }
    return out;
}
