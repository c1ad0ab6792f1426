// The shared text routines on any text: the field splitter with the default separators and with
// a separator set from the input, the hex readers of every length, and the option parser on an
// argument vector cut from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fiscal/fiscal.h"
#include "util/getopt.h"
#include "util/split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int nfields = 1 + data[0] % 60;
    // data[1] bytes of separators, then the text.
    size_t fsLen = std::min<size_t>(data[1] % 8, size - 2);
    std::string fs(reinterpret_cast<const char*>(data + 2), fsLen);
    std::string text(reinterpret_cast<const char*>(data + 2 + fsLen), size - 2 - fsLen);
    fs = fs.c_str();  // a separator set ends at its first NUL
    std::string cText = text.c_str();

    for (int pass = 0; pass < 2; ++pass) {
        std::vector<char> s(cText.begin(), cText.end());
        s.push_back('\0');
        std::vector<char*> field(static_cast<size_t>(nfields));
        const char* previous = util::setfs(pass == 0 ? nullptr : fs.c_str());
        int found = util::split(s.data(), field.data(), nfields);
        util::setfs(previous);
        if (found < 0 || found > nfields) std::abort();
        for (int i = 0; i < nfields; ++i) {
            if (field[static_cast<size_t>(i)] == nullptr) std::abort();
            if (i >= found && field[static_cast<size_t>(i)][0] != '\0') std::abort();
        }
    }

    // Hex readers: every length up to the text's own (they read no further than asked).
    std::vector<char> exact(text.begin(), text.end());
    for (int len = 0; len <= static_cast<int>(exact.size()) && len <= 8; ++len)
        util::xntoi(exact.data(), len);
    if (exact.size() >= 4) xtoi(exact.data());

    // Option parser: arguments cut at NUL bytes, with the spooler's and the tester's letters.
    std::vector<std::string> args{"prog"};
    size_t start = 0;
    while (start < text.size() && args.size() < 32) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* letters = (data[0] & 1) ? "td:lp:c:f:s:ua:nrv:w" : "vup:b:l:m:";
    util::iniopt();
    int argc = static_cast<int>(args.size());
    // Each call takes at least one letter or one argument: never more calls than those.
    size_t bound = args.size() + 1;
    for (const std::string& a : args) bound += a.size();
    for (size_t calls = 1;; ++calls) {
        int c = util::getopt(argc, argv.data(), letters);
        if (c == -1) break;
        if (c != '?' && std::strchr(letters, c) == nullptr) std::abort();
        if (util::optind < 1 || util::optind > argc) std::abort();
        if (calls > bound) std::abort();
    }
    return 0;
}
