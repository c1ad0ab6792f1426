// The tester's vocabulary of the controller protocol: command tables, forms, answer labels,
// menu pages and the explanations of the status words. All texts are UTF-8 (the program's own
// texts); command bytes go to the controller in code page 437.
#pragma once
#include <cstdint>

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

// Menu pages: each a list of lines (without the header line), ended by a null entry; every line
// ends with "\n"; the right column starts at character 41.
extern const char* const* const Comandos_Vexo[3];
extern const char* const* const Comandos_MX7[3];

struct STATAUX_LOW {
    unsigned char Valor;
    const char* Mensaje;
};  // ends with Valor 0xFF
struct STATAUX_HIGH {
    uint16_t Mascara;
    const char* Mensaje;
};  // ends with Mascara 0
struct STDOC {
    unsigned char Valor;
    const char* Mensaje;
};  // ends with Valor 0

extern const char* const ErrFiscal[15];  // by bit; null: no message
extern const char* const ErrPrinter[15];
extern const STATAUX_LOW StAuxLow[];
extern const STATAUX_HIGH StAuxHigh[];
extern const STATAUX_LOW StAuxLow_K50[];
extern const STATAUX_HIGH StAuxHigh_K50[];
extern const STDOC StDoc[];
