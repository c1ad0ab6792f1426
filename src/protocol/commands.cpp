// Looking up a command of a family: by code and suffix, or by the text as sent.
#include "protocol/commands.h"

#include "protocol/family.h"

#include <cstring>

namespace protocol {

namespace {

const char* SuffixOf(const COMMANDSET& row) {
    return row.BufAux ? row.BufAux : "";
}

bool EndsWith(const char* text, const char* end) {
    size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

}  // namespace

const COMMANDSET* CommandSetOf(int version) {
    if (IsVexo(version)) return CommandSet_Vexo;
    if (version == 1 || version == 2) return CommandSet_MX7;
    return nullptr;
}

const COMMANDSET* FindCommand(int version, unsigned char code, const char* suffix) {
    const COMMANDSET* table = CommandSetOf(version);
    if (!table) return nullptr;
    for (const COMMANDSET* row = table; row->Opcion != 0xFF; ++row)
        if (row->CodOper == code && std::strcmp(SuffixOf(*row), suffix ? suffix : "") == 0)
            return row;
    return nullptr;
}

const COMMANDSET* FindCommandFor(int version, const char* command) {
    const COMMANDSET* table = CommandSetOf(version);
    if (!table) return nullptr;
    const unsigned char code = static_cast<unsigned char>(command[0]);
    // A row of the code whose suffix ends the text; else the row of the code without one.
    for (const COMMANDSET* row = table; row->Opcion != 0xFF; ++row)
        if (row->CodOper == code && row->BufAux && EndsWith(command, row->BufAux)) return row;
    return FindCommand(version, code, nullptr);
}

const char* AnswerLabel(const COMMANDSET* row, int field) {
    if (!row || !row->Respuestas || field < 1 || field > row->Respuestas->Count) return nullptr;
    return row->Respuestas->Labels[field - 1];
}

}  // namespace protocol
