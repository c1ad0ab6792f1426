// HTTP mode's request bodies (text and JSON) and the JSON form of a hostile answer. A job taken
// has only lines that fit a frame; a refusal always says why; the answer's JSON is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "spooler/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first byte chooses the body's form (JSON, text in UTF-8 or in code page 437) and the
    // records' layout; after a NUL comes an answer for the job's lines.
    size_t nul = input.find('\0');
    std::string body = input.substr(0, nul);
    std::string answer = nul == std::string::npos ? "" : input.substr(nul + 1);

    std::vector<std::string> lines;
    httpmode::Refusal refusal;
    // Any error of the parsers is a refusal: an exception out of them fails the run.
    bool taken = (data[0] & 1) ? httpmode::ParseJsonJob(body, &lines, &refusal)
                               : httpmode::ParseTextJob(body, (data[0] & 4) != 0, &lines, &refusal);
    if (taken) {
        if (lines.empty()) std::abort();
        for (const std::string& line : lines)
            if (line.empty() || !httpmode::LineFault(line).empty()) std::abort();
    } else if (refusal.reason.empty() || refusal.status < 400 || refusal.status > 499) {
        std::abort();
    } else {
        // The refusal goes out as JSON: its reason must be UTF-8, whatever the body held.
        if (nlohmann::json({{"reason", refusal.reason}}).dump().empty()) std::abort();
    }
    if (lines.empty()) lines.push_back("*");
    // dump() throws on text that is not UTF-8: the fuzzer reports it.
    std::string shown = httpmode::AnswerJson(lines, answer, (data[0] & 2) != 0).dump();
    if (shown.empty()) std::abort();
    return 0;
}
