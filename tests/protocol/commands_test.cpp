// Integrity of the command tables: rows, forms and answer labels of both families.
#include "protocol/commands.h"

#include "console_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// What each row of a command table must hold: menu key, operation code, number of prompts of
// its form (0: no form), number of answer labels (0: no list), letter of its suffix (0: none).
struct Expected {
    // Matched to the row's Opcion through a cast to unsigned char, so the comparison does not
    // depend on whether plain char is signed.
    char key;
    unsigned char code;
    // A 0 here demands a null Form pointer; a form holding nothing but its end entry would fail
    // the test.
    int fields;
    // As with fields, 0 demands a null Respuestas pointer, not a list whose Count is 0.
    int labels;
    // The table holds it as a two-character string, FS (0x1C) and then this letter; 0 demands a
    // null BufAux.
    char suffix;
};

// Entry i is compared with row i of the table, so the order counts: a row added to the table needs
// its entry at the same position here and a higher count in kFamilies. Codes may repeat: 'g' and
// 'h' both send 0x39, 'i' and 'k' both 0x3A, and only the suffix tells them apart.
const Expected kVexo[] = {
    {'1', 0x2A, 0, 7, 0},    {'2', 0x40, 2, 1, 0},    {'3', 0x41, 2, 0, 0},
    {'4', 0x42, 8, 0, 0},    {'5', 0x54, 5, 0, 0},    {'6', 0x55, 5, 0, 0},
    {'7', 0x6D, 8, 0, 0},    {'8', 0x60, 3, 0, 0},    {'9', 0x61, 1, 0, 0},
    {'a', 0x43, 3, 5, 0},    {'b', 0x44, 4, 1, 0},    {'c', 0x45, 0, 1, 0},
    {'d', 0x48, 0, 0, 0},    {'e', 0x49, 2, 0, 0},    {'f', 0x4A, 0, 0, 0},
    {'g', 0x39, 0, 21, 'Z'}, {'h', 0x39, 0, 21, 'X'}, {'i', 0x3A, 2, 0, 'D'},
    {'j', 0x3B, 2, 0, 'D'},  {'k', 0x3A, 2, 0, 'T'},  {'l', 0x3B, 2, 0, 'T'},
    {'m', 0x3C, 2, 17, 0},   {'n', 0x37, 0, 2, 0},    {'o', 0x80, 3, 1, 0},
    {'p', 0x82, 3, 0, 0},    {'q', 0x83, 6, 0, 0},    {'r', 0x84, 2, 0, 0},
    {'s', 0x81, 0, 1, 0},    {'t', 0x90, 2, 0, 0},    {'u', 0x91, 0, 0, 0},
    {'v', 0x62, 5, 0, 0},    {'w', 0x5F, 2, 0, 0},    {'x', 0x5D, 2, 0, 0},
    {'y', 0x93, 2, 0, 0},    {'z', 0x5A, 4, 0, 0},    {'A', 0x65, 7, 0, 0},
    {'B', 0x95, 13, 0, 0},   {'C', 0x64, 2, 0, 0},    {'D', 0x92, 1, 1, 0},
    {'E', 0x5E, 1, 1, 0},    {'F', 0x94, 1, 1, 0},    {'G', 0x66, 0, 7, 0},
    {'H', 0x96, 0, 11, 0},   {'I', 0x58, 2, 0, 0},    {'J', 0x59, 0, 2, 0},
    {'K', 0x63, 1, 0, 0},    {'L', 0x97, 1, 0, 0},    {'M', 0x67, 0, 18, 0},
    {'N', 0x70, 0, 6, 0},    {'O', 0x71, 0, 6, 0},    {'P', 0x98, 0, 0, 0},
    {'Q', 0x99, 0, 1, 0},    {'V', 0xA1, 0, 0, 0},    {'W', 0xB0, 8, 0, 0},
    {'X', 0x73, 0, 8, 0},    {'+', 0x7F, 0, 0, 0},
};

// The same key can stand for another command than in the Vexo list: 'o' is 0x80 there and 0x68
// here. Rows 's' and 't' share code 0x5D without any suffix, so a lookup by code can reach only
// one of them. Row 'J' has code 0x00, the same as the end row, which is why the end is recognised
// by Opcion and not by the code.
const Expected kMX7[] = {
    {'1', 0x2A, 0, 3, 0},    {'2', 0x40, 2, 0, 0},    {'3', 0x41, 2, 0, 0},
    {'4', 0x42, 8, 0, 0},    {'5', 0x54, 5, 0, 0},    {'6', 0x55, 5, 0, 0},
    {'7', 0x6D, 8, 0, 0},    {'8', 0x60, 3, 0, 0},    {'9', 0x61, 1, 0, 0},
    {'a', 0x43, 3, 5, 0},    {'b', 0x44, 4, 1, 0},    {'c', 0x45, 0, 1, 0},
    {'d', 0x48, 0, 0, 0},    {'e', 0x49, 2, 0, 0},    {'f', 0x4A, 0, 0, 0},
    {'g', 0x39, 0, 11, 'Z'}, {'h', 0x39, 0, 11, 'X'}, {'i', 0x3A, 2, 0, 'D'},
    {'j', 0x3B, 2, 0, 'D'},  {'k', 0x3A, 2, 0, 'T'},  {'l', 0x3B, 2, 0, 'T'},
    {'m', 0x3C, 2, 7, 0},    {'n', 0x37, 0, 2, 0},    {'o', 0x68, 1, 0, 0},
    {'p', 0x69, 1, 0, 0},    {'q', 0x47, 0, 0, 0},    {'r', 0x62, 4, 0, 0},
    {'s', 0x5D, 2, 0, 0},    {'t', 0x5D, 2, 0, 0},    {'u', 0x5E, 1, 1, 0},
    {'v', 0x58, 2, 0, 0},    {'w', 0x59, 0, 2, 0},    {'x', 0x63, 1, 0, 0},
    {'y', 0x65, 7, 0, 0},    {'z', 0x64, 2, 0, 0},    {'A', 0x5A, 4, 0, 0},
    {'B', 0x66, 0, 7, 0},    {'C', 0x67, 0, 8, 0},    {'D', 0x70, 0, 6, 0},
    {'E', 0x71, 0, 6, 0},    {'F', 0x6A, 7, 0, 0},    {'G', 0x6B, 9, 0, 0},
    {'H', 0x6C, 1, 0, 0},    {'I', 0x7B, 0, 0, 0},    {'J', 0x00, 0, 0, 0},
    {'K', 0x50, 1, 0, 0},    {'L', 0x51, 1, 0, 0},    {'M', 0x52, 1, 0, 0},
    {'N', 0x4B, 0, 0, 0},    {'W', 0x7A, 0, 0, 0},    {'X', 0xB0, 8, 0, 0},
    {'Y', 0x73, 0, 8, 0},
};

// Ties a real table to its expected contents, so that each check can run over both families with
// the same loop.
struct Family {
    const char* name;
    const COMMANDSET* table;
    const Expected* expected;
    // Written by hand and used as the bound for both arrays, so it must equal the number of
    // entries in expected as well as the rows before the end row.
    int rows;
    // Two characters a pair with no separator: "ikjl" means i with k and j with l. Within a pair
    // the key that comes first in the table goes first, because the sharing test builds its pairs
    // in table order.
    const char* sharedForms;  // pairs of keys whose rows share one form
    const char* sharedLists;  // pairs of keys whose rows share one label list
};

// Three rows sharing one form need all their pairs listed: K, L and M of MX7 appear as KL, KM and
// LM.
const Family kFamilies[] = {
    {"Vexo", CommandSet_Vexo, kVexo, 56, "ikjl", "ghNO"},
    {"MX7", CommandSet_MX7, kMX7, 52, "ikjlKLKMLM", "ghDE"},
};

// Linear search that gives the first row with the key, or null. The end row is never returned.
// Many tests dereference the result directly, so they may only pass keys that the family has.
const COMMANDSET* Row(const COMMANDSET* table, char key) {
    for (const COMMANDSET* r = table; r->Opcion != 0xFF; ++r)
        if (r->Opcion == static_cast<unsigned char>(key)) return r;
    return nullptr;
}

// Number of prompts of a form; -1 when no end entry comes within a sane length.
int FormLength(const Formatos* form) {
    // The end entry is known by its null Msg alone. The longest form expected is 13 prompts (Vexo
    // row 'B'), so a count that reaches 40 means the end entry is missing.
    for (int i = 0; i < 40; ++i)
        if (form[i].Msg == nullptr) return i;
    return -1;
}

// ---- command tables ------------------------------------------------------------------------

TEST(CommandTables, RowsKeysCodesSuffixesAndEndRow) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        // The count may go one past the expected number and no further: with 56 rows expected it
        // stops at 57 at the latest. A surplus row or a missing end row therefore shows up as a
        // wrong count instead of an endless walk.
        int n = 0;
        while (f.table[n].Opcion != 0xFF && n <= f.rows) ++n;
        // Fatal, because everything below indexes the table and the expected rows by n.
        ASSERT_EQ(n, f.rows);
        const COMMANDSET& end = f.table[n];
        EXPECT_EQ(end.CodOper, 0);
        ASSERT_NE(end.Descripcion, nullptr);
        // The end row carries an empty description, not a null one; its other pointers are null.
        EXPECT_STREQ(end.Descripcion, "");
        EXPECT_EQ(end.Form, nullptr);
        EXPECT_EQ(end.BufAux, nullptr);
        EXPECT_EQ(end.Respuestas, nullptr);

        std::set<unsigned char> keys;
        for (int i = 0; i < n; ++i) {
            const COMMANDSET& r = f.table[i];
            const Expected& e = f.expected[i];
            SCOPED_TRACE(std::string("row ") + e.key);
            EXPECT_EQ(r.Opcion, static_cast<unsigned char>(e.key));
            // insert reports false for a key already seen. A repeated key would leave the later
            // row out of reach, since a search by key stops at the first match.
            EXPECT_TRUE(keys.insert(r.Opcion).second) << "key used twice";
            EXPECT_EQ(r.CodOper, e.code);
            ASSERT_NE(r.Descripcion, nullptr);
            EXPECT_GT(std::strlen(r.Descripcion), 0u);
            if (e.suffix) {
                ASSERT_NE(r.BufAux, nullptr);
                // The whole string is compared, so nothing may follow the letter: for row 'g' it
                // is exactly 0x1C and 'Z'.
                EXPECT_EQ(std::string(r.BufAux), std::string("\x1c") + e.suffix);
            } else {
                EXPECT_EQ(r.BufAux, nullptr);
            }
        }
    }
}

TEST(CommandTables, KeysOfTheMainLoopBelongToNoRow) {
    // These characters must stay free in both families; giving one of them to a new row fails
    // here.
    for (const Family& f : kFamilies)
        for (char k : std::string("RSTUZ/!#$"))
            EXPECT_EQ(Row(f.table, k), nullptr) << f.name << " '" << k << "'";
    // 'V' and 'Y' are each a row in one family and absent from the other, so they are checked
    // family by family instead of in the string above.
    EXPECT_EQ(Row(CommandSet_MX7, 'V'), nullptr);
    EXPECT_EQ(Row(CommandSet_Vexo, 'Y'), nullptr);
    ASSERT_NE(Row(CommandSet_Vexo, 'V'), nullptr);
    ASSERT_NE(Row(CommandSet_MX7, 'Y'), nullptr);
}

TEST(CommandTables, FormsAreEndedAndLabelListsHaveTheirLength) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        for (int i = 0; i < f.rows; ++i) {
            const COMMANDSET& r = f.table[i];
            const Expected& e = f.expected[i];
            SCOPED_TRACE(std::string("row ") + e.key);
            if (e.fields == 0) {
                EXPECT_EQ(r.Form, nullptr);
            } else {
                ASSERT_NE(r.Form, nullptr);
                // Fatal, because the next check reads the entry at this index, which is the end
                // entry only if the length is right.
                ASSERT_EQ(FormLength(r.Form), e.fields);
                EXPECT_EQ(r.Form[e.fields].Format, nullptr);
                for (int k = 0; k < e.fields; ++k) {
                    EXPECT_GT(std::strlen(r.Form[k].Msg), 0u);  // every prompt asks
                    // A null Format is accepted for any prompt here; which fields must have one is
                    // pinned in ExactTexts.
                    const char* fmt = r.Form[k].Format;
                    if (fmt) {
                        EXPECT_TRUE(!std::strcmp(fmt, "%-40.40s") || !std::strcmp(fmt, "%-20.20s"))
                            << fmt;
                    }
                }
            }
            if (e.labels == 0) {
                EXPECT_EQ(r.Respuestas, nullptr);
            } else {
                ASSERT_NE(r.Respuestas, nullptr);
                // Count has to agree before the loop reads the labels, or it could run past the
                // end of the list.
                ASSERT_EQ(r.Respuestas->Count, e.labels);
                for (int k = 0; k < e.labels; ++k) {
                    // Fatal, since strlen on the next line cannot take a null pointer.
                    ASSERT_NE(r.Respuestas->Labels[k], nullptr) << "label " << k + 1;
                    EXPECT_GT(std::strlen(r.Respuestas->Labels[k]), 0u) << "label " << k + 1;
                }
            }
        }
    }
}

TEST(CommandTables, OnlyTheNamedRowsShareFormsAndLists) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        // Steps two characters at a time until the terminator, so the string must have an even
        // length; an odd one would make it jump over the end. "ghNO" gives (g,h) and (N,O).
        auto pairs = [](const char* s) {
            std::set<std::pair<char, char>> out;
            for (; *s; s += 2) out.insert({s[0], s[1]});
            return out;
        };
        const auto forms = pairs(f.sharedForms), lists = pairs(f.sharedLists);
        // Sharing means the same address, not equal contents.
        for (const auto& [a, b] : forms)
            EXPECT_EQ(Row(f.table, a)->Form, Row(f.table, b)->Form) << a << b;
        for (const auto& [a, b] : lists)
            EXPECT_EQ(Row(f.table, a)->Respuestas, Row(f.table, b)->Respuestas) << a << b;
        // No other two rows share an object, even where the contents are equal.
        for (int i = 0; i < f.rows; ++i)
            for (int j = i + 1; j < f.rows; ++j) {
                const COMMANDSET &x = f.table[i], &y = f.table[j];
                // Since i is less than j, the earlier row's key comes first, and the listed pairs
                // must follow that order to be found.
                const std::pair<char, char> p{char(x.Opcion), char(y.Opcion)};
                // Rows without a form all hold null, which does not count as sharing.
                if (x.Form && x.Form == y.Form) {
                    EXPECT_TRUE(forms.count(p)) << "form of " << p.first << p.second;
                }
                if (x.Respuestas && x.Respuestas == y.Respuestas) {
                    EXPECT_TRUE(lists.count(p)) << "labels of " << p.first << p.second;
                }
            }
    }
    // The two families share nothing.
    for (const COMMANDSET* v = CommandSet_Vexo; v->Opcion != 0xFF; ++v)
        for (const COMMANDSET* m = CommandSet_MX7; m->Opcion != 0xFF; ++m) {
            // The null check is needed here too: two rows without a form would compare equal and
            // fail the EXPECT_NE.
            if (v->Form) {
                EXPECT_NE(v->Form, m->Form) << v->Opcion << "/" << m->Opcion;
            }
            if (v->Respuestas) {
                EXPECT_NE(v->Respuestas, m->Respuestas) << v->Opcion << "/" << m->Opcion;
            }
        }
}

// Compares contents, as the forms of the two families are separate objects. Keys and even codes
// may differ: MX7 's' sends 0x5D and Vexo 'w' sends 0x5F, yet they ask for the same fields.
TEST(CommandTables, FormsWithTheSameFieldsInBothFamiliesMatch) {
    // MX7 key, Vexo key.
    const std::pair<char, char> same[] = {{'3', '3'}, {'6', '6'}, {'8', '8'}, {'9', '9'},
                                          {'a', 'a'}, {'b', 'b'}, {'e', 'e'}, {'i', 'i'},
                                          {'j', 'j'}, {'m', 'm'}, {'s', 'w'}, {'t', 'x'},
                                          {'A', 'z'}, {'y', 'A'}, {'u', 'E'}, {'v', 'I'}};
    for (const auto& [mk, vk] : same) {
        const Formatos* m = Row(CommandSet_MX7, mk)->Form;
        const Formatos* v = Row(CommandSet_Vexo, vk)->Form;
        // Equal lengths are required first because the loop is ended by the MX7 form alone and
        // indexes the Vexo form with the same k.
        ASSERT_EQ(FormLength(m), FormLength(v)) << mk << "/" << vk;
        for (int k = 0; m[k].Msg; ++k) {
            EXPECT_STREQ(m[k].Msg, v[k].Msg) << mk << "/" << vk << " field " << k + 1;
            // This compares pointers, not text: it holds when both are null or both point to the
            // same string.
            EXPECT_EQ(m[k].Format, v[k].Format);
        }
    }
}

TEST(CommandTables, ExactTexts) {
    // Descriptions keep their trailing blanks.
    EXPECT_STREQ(Row(CommandSet_Vexo, 'a')->Descripcion, "Subtotal  ");
    EXPECT_STREQ(Row(CommandSet_MX7, 'a')->Descripcion, "Subtotal  ");
    EXPECT_STREQ(Row(CommandSet_Vexo, 'x')->Descripcion, "Programar Línea de Encabezado ó Cierre ");
    EXPECT_STREQ(Row(CommandSet_MX7, 'J')->Descripcion, "Mensaje a Display");

    // Prompts that offer options: one option a line, the last one closed by " : ".
    const Formatos* open = Row(CommandSet_Vexo, '2')->Form;
    EXPECT_STREQ(open[0].Msg,
                 "Tipo de documento a abrir : \n"
                 "'A' ..... Factura A\n"
                 "'B' ..... Factura B/C\n"
                 "'a' ..... Recibo A\n"
                 "'b' ..... Recibo B/C\n"
                 "'D' ..... Nota de Débito A\n"
                 "'E' ..... Nota de Débito B/C : ");
    EXPECT_STREQ(open[1].Msg,
                 "\nEstación de Impresión :\n'T' ..... Ticket/Factura\n'S' ..... Slip : ");
    // Index 3 is the fourth of the row's five prompts.
    const char* customerId = Row(CommandSet_Vexo, 'v')->Form[3].Msg;
    EXPECT_STREQ(customerId,
                 "\nCalificador de C.U.I.T. ó Documento ... \n"
                 "'C' .... CUIT\n'0' .... LE\n'1' .... LC\n'2' .... DNI\n'3' .... Pasaporte\n"
                 "'4' .... CI\n' ' .... Documento no especificado : ");
    EXPECT_STREQ(
        Row(CommandSet_MX7, 'x')->Form[0].Msg,
        "Nueva Responsabilidad :\n'I' .... Inscripto\n'N' .... No Inscripto\n'E' .... Exento\n"
        "'A' .... No Responsable\n'M' .... Monotributo : ");
    // A prompt of several lines without options, and one with quotes inside.
    EXPECT_STREQ(Row(CommandSet_Vexo, '4')->Form[7].Msg,
                 "\nMonto \n'T' ..... Total\nOtro: Base Imponible : ");
    EXPECT_STREQ(Row(CommandSet_MX7, '2')->Form[0].Msg,
                 "Documento ( 'T'-Tique; 'A'-TiqFact.\"A\"; 'B'-TiqFact.\"B\" ) : ");

    // The two fixed-width fields of the initialisation form.
    for (const Formatos* init : {Row(CommandSet_Vexo, 'W')->Form, Row(CommandSet_MX7, 'X')->Form}) {
        // Only the second and seventh prompts (k of 1 and 6) have a format; the other six must
        // have none. In printf terms "%-40.40s" pads on the right up to 40 and cuts anything
        // longer, so the field always has the same width.
        for (int k = 0; init[k].Msg; ++k) {
            const char* want = k == 1 ? "%-40.40s" : k == 6 ? "%-20.20s" : nullptr;
            if (want)
                EXPECT_STREQ(init[k].Format, want) << "field " << k + 1;
            else
                EXPECT_EQ(init[k].Format, nullptr) << "field " << k + 1;
        }
        EXPECT_STREQ(init[1].Msg, "Nombre ó Razón Social : ");
    }

    // Labels longer than the 45 columns of the answer screen are kept whole.
    const LABELLIST* config = Row(CommandSet_Vexo, 'G')->Respuestas;
    // Labels is indexed from 0, so this is the sixth label. It has 47 characters, two more than
    // the screen's columns.
    EXPECT_STREQ(config->Labels[5], "Calificador de impresión de leyendas opcionales");
    EXPECT_STREQ(config->Labels[4], "Calificador de impresión de 'CAMBIO $0.00");
    EXPECT_STREQ(Row(CommandSet_MX7, 'm')->Respuestas->Labels[6],
                 "Impuestos internos acumulados de la jornada fiscal");
    EXPECT_STREQ(Row(CommandSet_Vexo, 'g')->Respuestas->Labels[20], "Número de último remito");
    EXPECT_STREQ(Row(CommandSet_MX7, 'Y')->Respuestas->Labels[2], "Número de  Registro");
}

// ---- lookups --------------------------------------------------------------------------------

// A command text written with '|' for FS.
std::string Fs(std::string text) {
    // The text arrives by value, so the caller's string is left alone: "9|Z" comes back as '9',
    // 0x1C, 'Z'.
    for (char& c : text)
        if (c == '|') c = '\x1c';
    return text;
}

// The row of a family by code and suffix, and by the text as sent: `key` is the row's menu key
// in the family's table, 0 for no row.
TEST(CommandLookup, ByCodeAndSuffixAndByTheTextAsSent) {
    const struct {
        // 1 and 2 select the MX7 table, 3 and 4 the Vexo table; 0 and 5 stand for values with no
        // table.
        int version;
        unsigned char code;
        // Null and the empty string both find a row that has no suffix, as the first two cases
        // show with 0x2A.
        const char* suffix;  // null: none given
        // Its first byte is the operation code, so "9|X" goes with code 0x39 and
        // ":|240101|240131|D" with 0x3A. An empty text goes with code 0x00.
        std::string text;    // the same command as sent
        char key;
    } cases[] = {
        {3, 0x2A, nullptr, "*", '1'},
        {1, 0x2A, "", "*", '1'},
        {3, 0x39, "|Z", "9|Z", 'g'},
        {4, 0x39, "|X", "9|X", 'h'},
        {2, 0x39, "|X", "9|X", 'h'},
        {3, 0x39, nullptr, "9", 0},  // a closing says which
        {3, 0x39, "|T", "9|T", 0},
        {2, 0x3A, "|D", ":|240101|240131|D", 'i'},
        {4, 0x3A, "|T", ":|240101|240131|T", 'k'},
        {1, 0x3B, "|T", ";|1|5|T", 'l'},
        {3, 0x3B, "|D", ";|1|5|D", 'j'},
        {3, 0x3A, nullptr, ":|240101|240131", 0},
        // A last field that reads like a suffix, on a code that has none.
        {3, 0x44, nullptr, "D|Pago|1.00|T|0|D", 'b'},
        {3, 0x40, nullptr, "@|A|T", '2'},
        // Rows of one family only; the slip's 47h is the tester's own choice for Vexo row 'd'.
        {3, 0x80, nullptr, "\x80|R|T|1", 'o'},
        {2, 0x80, nullptr, "\x80|R|T|1", 0},
        {2, 0x47, nullptr, "G", 'q'},
        {3, 0x47, nullptr, "G", 0},
        // Two MX7 rows send 5Dh with the same fields: the first.
        {2, 0x5D, nullptr, "]|1|Texto", 's'},
        // MX7 row 'J' sends an empty text; the end row of a table is no row.
        {2, 0x00, nullptr, "", 'J'},
        {3, 0x00, nullptr, "", 0},
        // No family.
        {0, 0x2A, nullptr, "*", 0},
        {5, 0x2A, nullptr, "*", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.text);
        const COMMANDSET* table = protocol::CommandSetOf(c.version);
        // Row would dereference a null table, so it is called only when a key is expected; the
        // cases without a family all have key 0.
        const COMMANDSET* want = c.key ? Row(table, c.key) : nullptr;
        if (c.key) {
            // Without this, a key missing from the table would leave want null and the case would
            // pass as if no row had been expected.
            ASSERT_NE(want, nullptr);
        }
        // Kept in a named string so that the pointer handed to FindCommand stays valid, while a
        // null suffix is still passed on as null.
        const std::string suffix = c.suffix ? Fs(c.suffix) : "";
        EXPECT_EQ(protocol::FindCommand(c.version, c.code, c.suffix ? suffix.c_str() : nullptr),
                  want);
        // Here the code and suffix are not given and must come from the text. For
        // "D|Pago|1.00|T|0|D" the final D is an ordinary field, as 0x44 has no suffix, and row 'b'
        // is still expected.
        EXPECT_EQ(protocol::FindCommandFor(c.version, Fs(c.text).c_str()), want);
    }
    EXPECT_EQ(protocol::CommandSetOf(1), CommandSet_MX7);
    EXPECT_EQ(protocol::CommandSetOf(2), CommandSet_MX7);
    EXPECT_EQ(protocol::CommandSetOf(3), CommandSet_Vexo);
    EXPECT_EQ(protocol::CommandSetOf(4), CommandSet_Vexo);
    EXPECT_EQ(protocol::CommandSetOf(0), nullptr);
}

TEST(CommandLookup, AnswerLabelsCountFromTheFirstFieldAfterTheStatusWords) {
    // Vexo row '1', with seven labels; the closing below is MX7 row 'g', with eleven.
    const COMMANDSET* status = protocol::FindCommand(3, 0x2A, nullptr);
    const COMMANDSET* closing = protocol::FindCommandFor(2, Fs("9|Z").c_str());
    // Field numbers start at 1, so 7 is the last valid one for this row and 8 already gives null.
    EXPECT_STREQ(protocol::AnswerLabel(status, 1), "Número de último documento B/C");
    EXPECT_STREQ(protocol::AnswerLabel(status, 2), "Estado auxiliar del controlador fiscal");
    EXPECT_STREQ(protocol::AnswerLabel(status, 7), "Número de último remito");
    EXPECT_STREQ(protocol::AnswerLabel(closing, 1), "Nro. de Z ó X");
    EXPECT_STREQ(protocol::AnswerLabel(closing, 11), "Monto Impuestos Internos");
    // None before the first field or beyond the list, for a row without labels, or for no row.
    const std::pair<const COMMANDSET*, int> none[] = {{status, 8},
                                                      {status, 0},
                                                      {status, -1},
                                                      {closing, 12},
                                                      {protocol::FindCommand(3, 0x41, nullptr), 1},
                                                      {nullptr, 1}};
    // A null row is a valid argument and gives null, so the result of a failed lookup can be
    // passed straight in.
    for (const auto& [row, field] : none)
        EXPECT_EQ(protocol::AnswerLabel(row, field), nullptr) << field;
}

// The tester shows descriptions, prompts and labels on its console.
TEST(CommandTables, AllTextsAreUtf8WithCharactersTheConsoleCanShow) {
    std::vector<std::string> texts;
    for (const COMMANDSET* table : {CommandSet_Vexo, CommandSet_MX7})
        for (const COMMANDSET* r = table; r->Opcion != 0xFF; ++r) {
            // Building a std::string needs a non-null pointer; the table tests above check that
            // descriptions and labels are not null.
            texts.push_back(r->Descripcion);
            if (r->Form)
                for (const Formatos* e = r->Form; e->Msg; ++e) texts.push_back(e->Msg);
            if (r->Respuestas)
                for (int k = 0; k < r->Respuestas->Count; ++k)
                    texts.push_back(r->Respuestas->Labels[k]);
        }
    // The end rows are left out, because both walks stop at Opcion 0xFF before collecting anything
    // from them.
    for (const std::string& t : texts) EXPECT_TRUE(console_text::ConsoleCanShow(t));
}

}  // namespace
