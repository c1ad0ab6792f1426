// In-place field splitter and the n-digit hexadecimal reader.
#pragma once
#include <cstdint>

namespace util {

extern const char fsdefault[];  // space, tab, CR, LF, FF, 0x1A
extern const char* curfs;       // the separator set in force

int split(char* s, char* field[], int nfields);
const char* setfs(const char* fs);  // installs fs (fsdefault when null), returns the previous set
int isfs(int c);
int16_t xntoi(const char* num, int len);

}  // namespace util
