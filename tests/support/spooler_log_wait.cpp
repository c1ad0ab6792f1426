// The wait for the spooler's log, apart from its reading: it waits on the file's changes
// (support/wait.h), which the Windows build of the tests does not have.
#include "support/files.h"
#include "support/spooler_log.h"
#include "support/text.h"
#include "support/wait.h"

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
