// The controller families and how a controller tells which it is: the answer to the status
// request "*" and the answer to the version query 7Fh.
//   Version 1 "829", 2 "MX7/830": the MX7 command set; neither knows the version query, and
//     the 829 answers the status request with three fields.
//   Version 3 "QTR/LK-50V", 4 "QTR/N-740V": the Vexo command set and the new framing; the
//     version query answers with the model text, which names the family.
#pragma once
#include <cstdint>

namespace protocol {

const char* FamilyName(int version);  // null for an unknown family
bool IsVexo(int version);             // Versions 3 and 4

// The fields of an answer text as the detection counts them: FS and line feed separate, a run
// of separators counts as one, separators at either end count for nothing; at most 50.
int AnswerFieldCount(const char* answer);

struct Family {
    int version;        // 1 to 4; 0 when the model text names no family
    const char* name;   // FamilyName(version); null when the model text names no family
    const char* model;  // the version answer after its two status words, as it stands (a
                        // pointer into it); "" for Versions 1 and 2
};

// statusAnswer: the answer text to "*"; versionFiscal and versionAnswer: the fiscal status word
// and the answer text of the version query, which must have been answered.
Family IdentifyFamily(const char* statusAnswer, uint16_t versionFiscal, const char* versionAnswer);

}  // namespace protocol
