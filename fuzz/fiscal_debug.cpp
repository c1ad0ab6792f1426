// The programs' logging hook, for the targets that link the protocol library alone: the text is
// formatted (so that a bad format or argument shows up) and dropped.
#include <cstdarg>
#include <cstdio>

#include "fiscal/fiscal.h"

void FISdebug(int, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}
