// Command-line option parser shared by both programs.
//
// Options are single letters after a "-"; letters may be grouped (-vu); a letter followed by ":"
// in the option string takes an argument, either glued to it (-p1) or as the next argument
// (-p 1). Parsing stops at the first argument that is not an option, at "--" (which is skipped)
// and at a lone "-" (also skipped). Nothing is ever printed: unknown letters and missing
// arguments come back as '?' and the caller decides what to do.
#include "util/getopt.h"

#include <cstring>

namespace util {

int16_t optind = 1;
char* optarg = nullptr;
char* letP = nullptr;

namespace {

int endOfOptions() {
    letP = nullptr;
    optarg = nullptr;
    return -1;
}

}  // namespace

int getopt(int argc, char* argv[], const char* optionS) {
    for (;;) {
        if (optind >= argc) return endOfOptions();

        bool freshArgument = false;
        if (letP == nullptr) {
            char* arg = argv[optind];
            if (arg == nullptr || arg[0] != '-') return endOfOptions();
            if (arg[1] == '-') {  // "--" or anything starting with it
                ++optind;
                return endOfOptions();
            }
            letP = arg + 1;
            freshArgument = true;
        }

        unsigned char c = static_cast<unsigned char>(*letP++);
        if (c == '\0') {
            ++optind;
            if (freshArgument)  // a lone "-"
                return endOfOptions();
            // An unknown letter was the last one of its argument: the argument is used up,
            // parsing goes on with the next one.
            letP = nullptr;
            continue;
        }

        const char* letter = (c == ':') ? nullptr : std::strchr(optionS, c);
        if (letter == nullptr) {
            optarg = nullptr;
            return '?';
        }

        if (letter[1] == ':') {
            ++optind;
            if (*letP != '\0') {
                optarg = letP;  // -p1
            } else if (optind < argc && argv[optind] != nullptr) {
                optarg = argv[optind];  // -p 1
                ++optind;
            } else {
                optarg = nullptr;
                letP = nullptr;
                return '?';
            }
            letP = nullptr;
            return c;
        }

        if (*letP == '\0') {
            ++optind;
            letP = nullptr;
        }
        optarg = nullptr;
        return c;
    }
}

int iniopt() {
    optind = 1;
    letP = nullptr;
    return 0;
}

}  // namespace util
