// Which family a controller is, from its answers to "*" and to the version query.
#include "protocol/family.h"

#include <cstring>

namespace protocol {

namespace {

// Fiscal status bit 3: the command was not recognised.
constexpr uint16_t kUnknownCommand = 0x0008;

// The model text starts after the two four-digit status words and their separators.
constexpr size_t kModelOffset = 10;

bool IsSeparator(char c) {
    return c == '\x1c' || c == '\n';
}

}  // namespace

const char* FamilyName(int version) {
    switch (version) {
    case 1: return "829";
    case 2: return "MX7/830";
    case 3: return "QTR/LK-50V";
    case 4: return "QTR/N-740V";
    default: return nullptr;
    }
}

bool IsVexo(int version) {
    return version == 3 || version == 4;
}

int AnswerFieldCount(const char* answer) {
    int fields = 0;
    bool inField = false;
    for (const char* p = answer; *p != '\0' && fields < 50; ++p) {
        if (IsSeparator(*p)) {
            inField = false;
        } else if (!inField) {
            ++fields;
            inField = true;
        }
    }
    return fields;
}

Family IdentifyFamily(const char* statusAnswer, uint16_t versionFiscal, const char* versionAnswer) {
    Family f{0, nullptr, ""};
    if (versionFiscal & kUnknownCommand) {
        f.version = AnswerFieldCount(statusAnswer) == 3 ? 1 : 2;
    } else {
        if (std::strlen(versionAnswer) >= kModelOffset) f.model = versionAnswer + kModelOffset;
        if (std::strstr(f.model, FamilyName(3)))
            f.version = 3;
        else if (std::strstr(f.model, FamilyName(4)))
            f.version = 4;
    }
    f.name = FamilyName(f.version);
    return f;
}

}  // namespace protocol
