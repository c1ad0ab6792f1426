// What the bits of the two status words, the auxiliary status and the document state mean, in
// words. The tester's screen and the spooler's log word the status bits differently, and each
// keeps its own words: both tables are here, named for where they show. All texts are UTF-8.
#pragma once
#include <cstdint>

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

// The tester's screen (and HTTP mode's answers, and the spooler's warnings): by bit 0 to 14;
// null where the bit has no message.
extern const char* const ErrFiscal[15];
extern const char* const ErrPrinter[15];
// The tester's explanation of a status request: the auxiliary status of each family and the
// open document of the Vexo family.
extern const STATAUX_LOW StAuxLow[];
extern const STATAUX_HIGH StAuxHigh[];
extern const STATAUX_LOW StAuxLow_K50[];
extern const STATAUX_HIGH StAuxHigh_K50[];
extern const STDOC StDoc[];

// The spooler's log and screen: the printer conditions it waits out and the fiscal errors that
// stop a job, by bit 0 to 15; null where the bit has no message.
extern const char* const PrinterMessages[16];
extern const char* const FiscalMessages[16];
