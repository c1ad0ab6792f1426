// The commands each controller family understands: one constant table per family whose rows
// tie a menu key to an operation code, the fields asked for (a form), the fixed text after them
// (a suffix) and the labels of the answer's result fields. All texts are UTF-8; command bytes go
// to the controller in code page 437.
#pragma once

struct Formatos {
    const char* Msg;     // prompt; null ends the form
    const char* Format;  // printf format for the typed text, or null
};

struct LABELLIST {  // answer-label list: label k names result field k
    int Count;
    const char* const* Labels;
};

struct COMMANDSET {
    unsigned char Opcion;   // menu key; 0xFF ends the table
    unsigned char CodOper;  // operation code
    const char* Descripcion;
    const Formatos* Form;         // or null
    const char* BufAux;           // fixed suffix, or null
    const LABELLIST* Respuestas;  // or null
};

extern const COMMANDSET CommandSet_Vexo[];  // 56 rows and the end row
extern const COMMANDSET CommandSet_MX7[];   // 52 rows and the end row

namespace protocol {

// The command table of a family (Versions 1 and 2: MX7; 3 and 4: Vexo); null for another value.
const COMMANDSET* CommandSetOf(int version);

// The row of a family's table for an operation code and the fixed text that follows the fields
// (FS and a letter, as the table holds it: "\x1cZ"); suffix null or "" for a command without.
// Where two rows share code and suffix (5Dh of the MX7 family: fantasy and header lines, with
// the same fields and no answer labels), the first. Null when the family has no such row.
const COMMANDSET* FindCommand(int version, unsigned char code, const char* suffix);
// The row of a command text as sent: its first byte, and the suffix it ends with where rows of
// that code differ by suffix ("9", FS, "Z": the daily closing Z).
const COMMANDSET* FindCommandFor(int version, const char* command);

// The label of result field `field` of the row's answer, counted from 1 (the first field after
// the two status words); null when the row has no label for it.
const char* AnswerLabel(const COMMANDSET* row, int field);

}  // namespace protocol
