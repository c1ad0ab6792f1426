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
