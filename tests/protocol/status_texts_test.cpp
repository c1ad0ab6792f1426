// The words of the status bits, of the auxiliary status and of the document state: the tester's
// and the spooler's, each byte for byte.
#include "protocol/status_texts.h"

#include "console_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// These two tables are indexed by bit number, and a bit without words holds null. The loop
// compares "is null" with "is listed as wordless", so a text that goes missing and a text that
// appears on a listed bit both fail. Bits 0 to 14 are looked up, so a reader of these tables must
// not index them with bit 15.
TEST(StatusTexts, StatusWordMessagesByBit) {
    const std::set<int> fiscalNone{2, 10}, printerNone{1, 12, 13, 14};
    for (int bit = 0; bit < 15; ++bit) {
        EXPECT_EQ(ErrFiscal[bit] == nullptr, fiscalNone.count(bit) == 1) << "fiscal bit " << bit;
        EXPECT_EQ(ErrPrinter[bit] == nullptr, printerNone.count(bit) == 1) << "printer bit " << bit;
    }
    EXPECT_STREQ(ErrFiscal[0], "Memoria Fiscal dañada");
    EXPECT_STREQ(ErrFiscal[3], "Comando no reconocido");
    EXPECT_STREQ(ErrFiscal[14], "Recibo abierto en Slip");
    EXPECT_STREQ(ErrPrinter[0], "Impresor Ocupado");
    EXPECT_STREQ(ErrPrinter[2], "Error Mecánico de Impresor");
    EXPECT_STREQ(ErrPrinter[11], "Papel presente en validación");
}

TEST(StatusTexts, AuxiliaryStatusAndDocumentTables) {
    // Low byte: one row per value from 0, then the end row.
    const std::pair<const STATAUX_LOW*, int> lows[] = {{StAuxLow, 10}, {StAuxLow_K50, 23}};
    for (const auto& [table, rows] : lows) {
        for (int i = 0; i < rows; ++i) {
            // Row number and value agree, which is what lets the checks below reach a message
            // directly, as in StAuxLow_K50[0x10].
            EXPECT_EQ(table[i].Valor, i);
            ASSERT_NE(table[i].Mensaje, nullptr);
        }
        // 0xFF closes the table; loops that walk it by Valor stop here, so a new row has to go
        // before this one.
        EXPECT_EQ(table[rows].Valor, 0xFF);
    }
    // The ten values both tables share carry the same words; a change to one table has to be made
    // in the other.
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(StAuxLow[i].Mensaje, StAuxLow_K50[i].Mensaje);
    EXPECT_STREQ(StAuxLow_K50[0x03].Mensaje,
                 "Un comprobante fiscal se encuentra abierto.\nLa venta se encuentra habilitada");
    EXPECT_STREQ(StAuxLow_K50[0x10].Mensaje,
                 "Nota de crédito o Recibo X abierto.\nSe ha emitido el comando de percepciones");
    EXPECT_STREQ(StAuxLow_K50[0x16].Mensaje, "Controlador Fiscal Bloqueado\n");

    // The masks are tested from the high bit down and 0 is the end row, which is why masks are
    // compared over four rows and messages over three.
    const uint16_t masks[] = {0x8000, 0x4000, 0x2000, 0};
    for (const STATAUX_HIGH* table : {StAuxHigh, StAuxHigh_K50}) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(table[i].Mascara, masks[i]);
        for (int i = 0; i < 3; ++i) EXPECT_STREQ(table[i].Mensaje, StAuxHigh_K50[i].Mensaje);
    }
    EXPECT_STREQ(StAuxHigh[1].Mensaje, "Código de barras almacenado en memoria de trabajo");

    // Document values have gaps (0x09 is followed by 0x20, then 0x40), so here the row is not the
    // value: row 13 holds 0x43 and row 17 holds 0x47. A reader has to search by Valor. The closing
    // 0x00 is the end row.
    const unsigned char docs[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x20,
                                  0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x00};
    for (size_t i = 0; i < std::size(docs); ++i) {
        EXPECT_EQ(StDoc[i].Valor, docs[i]) << "row " << i;
        // The end row is exempt from having a message.
        if (docs[i]) {
            EXPECT_NE(StDoc[i].Mensaje, nullptr);
        }
    }
    EXPECT_STREQ(StDoc[13].Mensaje, "Remito");
    EXPECT_STREQ(StDoc[17].Mensaje, "Cargo a la habitación");
}

// The spooler words the bits its own way; a bit without words neither stops nor holds a job.
TEST(StatusTexts, TheSpoolersWordsByBit) {
    const std::pair<int, const char*> printer[] = {{2, "Error Mecánico de Impresora"},
                                                   {3, "Impresora OffLine"},
                                                   {4, "Falta Papel del Diario"},
                                                   {5, "Fatal Papel de Tickets"},
                                                   {8, "Tapa de Slip Abierta"}};
    const std::pair<int, const char*> fiscal[] = {{0, "Error en memoria fiscal"},
                                                  {1, "Error en memoria de trabajo"},
                                                  {3, "Comando desconocido"},
                                                  {4, "Datos no validos en un campo"},
                                                  {5, "Comando invalido para el estado actual"},
                                                  {6, "Desborde de total"},
                                                  {7, "Memoria fiscal llena"}};
    // The two lists differ in length, five rows and seven, so each is held as a pointer with its
    // count.
    const struct {
        const char* name;
        const char* const* table;
        const std::pair<int, const char*>* rows;
        size_t count;
    } words[] = {{"printer", PrinterMessages, printer, std::size(printer)},
                 {"fiscal", FiscalMessages, fiscal, std::size(fiscal)}};
    for (const auto& w : words) {
        std::set<int> worded;
        for (size_t i = 0; i < w.count; ++i) {
            const auto& [bit, text] = w.rows[i];
            // The bits checked here are remembered so that the loop below can demand null for the
            // rest of the 16, and an extra message cannot slip in unnoticed.
            worded.insert(bit);
            EXPECT_STREQ(w.table[bit], text) << w.name << " bit " << bit;
        }
        for (int bit = 0; bit < 16; ++bit) {
            if (!worded.count(bit)) {
                EXPECT_EQ(w.table[bit], nullptr) << w.name << " bit " << bit;
            }
        }
    }
    // The same bit, in the words of each place: the tables are not one.
    EXPECT_STREQ(ErrPrinter[5], "Falta Papel Receipt");
    EXPECT_STREQ(ErrFiscal[3], "Comando no reconocido");
}

TEST(StatusTexts, AllTextsAreUtf8WithCharactersTheConsoleCanShow) {
    std::vector<std::string> texts;
    // These two tables are read for 15 bits and the spooler's below for 16. Null entries are
    // skipped because a std::string cannot be built from a null pointer.
    for (const char* const* t : {ErrFiscal, ErrPrinter})
        for (int bit = 0; bit < 15; ++bit)
            if (t[bit]) texts.push_back(t[bit]);
    for (const char* const* t : {PrinterMessages, FiscalMessages})
        for (int bit = 0; bit < 16; ++bit)
            if (t[bit]) texts.push_back(t[bit]);
    // The walk ends at the 0xFF row alone; a table without it would be read past its end. The
    // masks and document values below end at 0 in the same way.
    for (const STATAUX_LOW* t : {StAuxLow, StAuxLow_K50})
        for (; t->Valor != 0xFF; ++t) texts.push_back(t->Mensaje);
    for (const STATAUX_HIGH* t : {StAuxHigh, StAuxHigh_K50})
        for (; t->Mascara; ++t) texts.push_back(t->Mensaje);
    for (const STDOC* t = StDoc; t->Valor; ++t) texts.push_back(t->Mensaje);
    // EXPECT rather than ASSERT, so one run reports every text that fails. Line ends inside a
    // message are accepted by ConsoleCanShow.
    for (const std::string& t : texts) EXPECT_TRUE(console_text::ConsoleCanShow(t));
}

}  // namespace
