// The option parser both programs use. It differs from the C library's getopt (no messages,
// no permutation, "?" without optarg), so it lives in its own namespace.
#pragma once
#include <cstdint>

namespace util {

extern int16_t optind;  // 1: index in argv of the next argument to examine
extern char* optarg;    // argument of the option last returned, or null
extern char* letP;      // next option letter inside the current argument, or null

int getopt(int argc, char* argv[], const char* optionS);
int iniopt();

}  // namespace util
