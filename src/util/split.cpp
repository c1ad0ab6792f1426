// In-place field splitter and the n-digit hexadecimal reader.
#include "util/split.h"

#include <cstdint>
#include <cstring>

namespace util {

const char fsdefault[] = {' ', '\t', '\r', '\n', '\f', 0x1A, '\0'};
// Shared by setfs, isfs and split without a lock, so a change affects every later split in the
// process.
const char* curfs = fsdefault;

namespace {

// Unused entries of a field table point here: an empty text.
char emptyField[1] = {'\0'};

}  // namespace

// Keeps the pointer, not a copy: fs must outlive its use. Passing the returned pointer back
// restores the earlier set.
const char* setfs(const char* fs) {
    const char* previous = curfs;
    curfs = fs ? fs : fsdefault;
    return previous;
}

int isfs(int c) {
    unsigned char want = static_cast<unsigned char>(c);
    if (want == '\0') return 0;
    for (const char* p = curfs; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) == want) return 1;
    return 0;
}

// Cuts s itself, and the fields point into it, so s must be writable and outlive them. Runs of
// separators count as one: "a  b " with three fields gives "a", "b" and an empty one, and returns
// 2. The scan stops once the last field begins, so "a b c" with two gives "a" and "b c".
int split(char* s, char* field[], int nfields) {
    int found = 0;
    if (s != nullptr) {
        // Trailing separators go first, so the last field never carries them.
        size_t len = std::strlen(s);
        while (len > 0 && isfs(static_cast<unsigned char>(s[len - 1]))) s[--len] = '\0';

        bool inField = false;
        for (char* p = s; *p != '\0' && found < nfields; ++p) {
            if (isfs(static_cast<unsigned char>(*p))) {
                if (inField) {
                    *p = '\0';
                    inField = false;
                }
            } else if (!inField) {
                field[found++] = p;
                inField = true;
            }
        }
    }
    for (int i = found; i < nfields; ++i) field[i] = emptyField;
    return found;
}

// Only the low 16 bits are kept, and they are read as signed: "1F" is 1 * 16 + 15 = 31, "FFFF" is
// -1.
int16_t xntoi(const char* num, int len) {
    uint16_t value = 0;
    for (int i = 0; i < len; ++i) {
        int c = static_cast<unsigned char>(num[i]);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else {
            if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
            digit = c - 55;  // 'A' is 10
        }
        value = static_cast<uint16_t>(value * 16u + static_cast<unsigned>(digit));
    }
    return static_cast<int16_t>(value);
}

}  // namespace util
