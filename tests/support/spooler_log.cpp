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
        out.push_back(line.substr(16));
    }
    return out;
}

testing::AssertionResult WaitForLogged(const std::string& path, const std::string& part,
                                       size_t count, int timeoutMs) {
    std::string whole;  // the log's whole lines at the last look
    return WaitUntil(
        [&] {
            whole = ReadFile(path);
            size_t end = whole.rfind("\r\n");
            whole.erase(end == std::string::npos ? 0 : end + 2);
            return Occurrences(whole, part) >= count;
        },
        timeoutMs, std::to_string(count) + " line(s) with \"" + Printable(part) + "\" in " + path,
        WakeOn::File(path),
        [&] {
            // Its last lines tell what the program was doing.
            std::vector<std::string> lines;
            for (size_t pos = 0, end; (end = whole.find("\r\n", pos)) != std::string::npos;
                 pos = end + 2)
                lines.push_back(whole.substr(pos, end - pos));
            std::string shown;
            for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
                shown += "\n  " + Printable(lines[i]);
            return shown.empty() ? std::string("no line") : shown;
        });
}
