// The tester's logic against a scripted terminal: command building, the line editor,
// Intercept, the status screens, the command list, recording and repetition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake_console.h"
#include "fiscal/fiscal.h"
#include "kolta/kolta.h"
#include "support/files.h"

namespace {

using FC = FakeConsole;

// Takes the path of a user picking a menu row: finds the row by key, queues the typed answers and
// lets BuildCommand fill the buffer. Too few answers end in NoMoreKeys; too many stay in the queue
// and fail the check below.
std::string Built(const COMMANDSET* table, char key, const std::string& typed) {
    const COMMANDSET* r = Row(table, key);
    // A non-fatal check followed by an explicit return, because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_NE(r, nullptr) << key;
    if (!r) return "";
    FC::Type(typed);
    char out[512];
    BuildCommand(r->CodOper, r->Form, r->BufAux, out);
    EXPECT_TRUE(FC::keys.empty()) << "row " << key << " asked fewer fields than typed";
    return out;
}

// The command starts with the row's code byte, then the answers and fixed parts follow, each
// behind a 1Ch separator. Row 'i' turns two dates into ':' FS 240101 FS 240131 FS 'D', where the
// final letter comes from the row and not from the user. An empty answer keeps its separator, so
// two bare Enters on row '3' give 'A' FS FS. Row 'J' builds an empty text.
TEST(KoltaBuild, CommandTextFromRowAndFields) {
    ResetTester(3);
    // 26 capitals plus 19 small letters. The cut at 40 keeps the text up to 'n' and drops "opqrs",
    // so both the cut and its exact place show in the result.
    const std::string name45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs";
    ASSERT_EQ(name45.size(), 45u);
    struct Case {
        const COMMANDSET* table;
        char key;
        std::string typed;
        // Literals are split after a hex escape when the next character is itself a hex digit:
        // without the split, "\x1c" followed by 2 would be read as one longer escape.
        std::string expected;
    } cases[] = {
        {CommandSet_Vexo, '1', "", "*"},
        {CommandSet_MX7, 'c', "", "E"},
        {CommandSet_Vexo, 'g', "", "9\x1cZ"},
        {CommandSet_MX7, 'h', "", "9\x1cX"},
        {CommandSet_MX7, 'i', "240101\r240131\r",
         ":\x1c"
         "240101\x1c"
         "240131\x1c"
         "D"},
        {CommandSet_Vexo, 'k', "240101\r240131\r",
         ":\x1c"
         "240101\x1c"
         "240131\x1c"
         "T"},
        {CommandSet_MX7, '3', "\r\r", "A\x1c\x1c"},
        {CommandSet_MX7, 'J', "", ""},
        // Init: the name is cut to 40 characters or padded to them; Ingresos Brutos to 20.
        {CommandSet_Vexo, 'W', "20111111112\r" + name45 + "\rMB1\r240101\r1\r240101\rIB9\rI\r",
         "\xb0\x1c"
         "20111111112\x1c" +
             name45.substr(0, 40) +
             "\x1c"
             "MB1\x1c"
             "240101\x1c"
             "1\x1c"
             "240101\x1c"
             "IB9" +
             std::string(17, ' ') +
             "\x1c"
             "I"},
        {CommandSet_MX7, 'X', "1\rabc\r2\r3\r4\r5\r6\r7\r",
         "\xb0\x1c"
         "1\x1c"
         "abc" +
             std::string(37, ' ') +
             "\x1c"
             "2\x1c"
             "3\x1c"
             "4\x1c"
             "5\x1c"
             "6" +
             std::string(19, ' ') +
             "\x1c"
             "7"},
        // Typed text is code page 437: "Peña" is four characters on the wire.
        {CommandSet_MX7, 'X',
         "1\rPe\xa4"
         "a\r2\r3\r4\r5\r6\r7\r",
         "\xb0\x1c"
         "1\x1c"
         "Pe\xa4"
         "a" +
             std::string(36, ' ') +
             "\x1c"
             "2\x1c"
             "3\x1c"
             "4\x1c"
             "5\x1c"
             "6" +
             std::string(19, ' ') +
             "\x1c"
             "7"},
    };
    for (const Case& c : cases) {
        // Drops keys left over by a failed case; otherwise they would answer the fields of the
        // next row and make it fail too.
        FC::keys.clear();
        EXPECT_EQ(Built(c.table, c.key, c.typed), c.expected) << "row " << c.key;
    }
}

// In the original framing the limit is 492 bytes. The code byte and six separators take 7, which
// leaves 485 for text; as one field holds at most 299, that text must come from more than one
// field. The other framing allows one byte less.
TEST(KoltaBuild, FieldsStopAtWhatOneFrameCarries) {
    // Six fields of 299 characters each cannot fit one frame: the later fields refuse keys
    // (each refused key rings and says why), and every separator is still in place.
    for (int framing : {0, 0xFF}) {
        // ResetTester does not touch the framing, so it is set separately for each round, and
        // before the command is built because the limit depends on it.
        ResetTester(3);
        SetNewProtocol(framing);
        std::string typed;
        for (int i = 0; i < 6; ++i) typed += std::string(299, 'x') + "\r";
        std::string cmd = Built(CommandSet_Vexo, 'q', typed);
        EXPECT_EQ(cmd.size(), framing ? 491u : 492u);
        // Six separators must survive even when later fields are empty: the position of a field is
        // known only by counting them.
        EXPECT_EQ(std::count(cmd.begin(), cmd.end(), '\x1c'), 6);
        EXPECT_EQ(cmd.substr(0, 2), "\x83\x1c");
        EXPECT_NE(FC::out.find("\a<NOTE El comando llegó a " + std::to_string(cmd.size()) +
                               " bytes, lo más que entra en un paquete"),
                  std::string::npos);
    }
    // Puts the original framing back, since ResetTester would let the other one leak into later
    // tests.
    SetNewProtocol(0);
    // One field alone stops at the line editor's 299 characters.
    ResetTester(2);
    // One key more than the limit: the 300th is refused with a single note, and Enter still ends
    // the line.
    FC::Type(std::string(300, 'y') + "\r");
    int len;
    AskLimited("? ", &len, 299, nullptr);
    EXPECT_EQ(len, 299);
    EXPECT_EQ(FC::Count("\a<NOTE Campo lleno"), 1u);
}

TEST(KoltaAsk, EditingKeys) {
    ResetTester(2);
    int len = -1;
    // Traced: the first backspace has nothing to erase, 'a' and 'b' go in, the second backspace
    // removes 'b', the pair 0,75 is swallowed as one extended key, and 'c' follows. If only the 0
    // were swallowed, 75 would show up as a 'K'.
    FC::keys = {8, 'a', 'b', 8, 0, 75, 'c', '\r'};  // BS on empty, BS, Left arrow, Enter
    EXPECT_STREQ(Ask("P: ", &len), "ac");
    EXPECT_EQ(len, 2);
    // One erase sequence for two backspaces: the one on the empty line must not move the cursor
    // back into the prompt.
    EXPECT_EQ(FC::Count("\b \b"), 1u);
    EXPECT_EQ(FC::out.substr(0, 3), "P: ");

    // Six keys beyond the limit are read and dropped, so they do not remain queued for the next
    // question.
    FC::Type(std::string(305, 'x') + "\n");  // line feed ends a line too
    EXPECT_EQ(std::strlen(Ask("", &len)), 299u);
    EXPECT_EQ(len, 299);

    FC::Type("50% \r");  // a '%' in the prompt is shown as it is
    // The screen text accumulates across calls, so it is emptied before its first 13 characters
    // are compared with the prompt.
    FC::out.clear();
    Ask("100% seguro? ", &len);
    EXPECT_EQ(FC::out.substr(0, 13), "100% seguro? ");

    // Esc leaves the editor by exception even when text has been typed, so the caller never
    // receives the partial "ab".
    FC::Type("ab\x1b");
    EXPECT_THROW(Ask("P: ", &len), KoltaAbort);
}

// The answer picks the operation code: a first letter 's' gives 47h, and anything else, an empty
// line included, gives 48h. The comparison is case-sensitive, so 'S' counts as a no here, unlike
// in KillEprom.
TEST(KoltaIntercept, SlipQuestionOnlyForVexo) {
    const COMMANDSET* d3 = Row(CommandSet_Vexo, 'd');
    struct Case {
        const char* typed;
        unsigned char code;
    } cases[] = {{"s\r", 0x47}, {"si\r", 0x47}, {"S\r", 0x48}, {"n\r", 0x48}, {"\r", 0x48}};
    for (const Case& c : cases) {
        ResetTester(3);
        FC::Type(c.typed);
        EXPECT_EQ(Intercept(d3), c.code) << c.typed;
        EXPECT_NE(FC::out.find("<CLS>Desea abrir el documento en SLIP? (s/n) :"),
                  std::string::npos);
    }
    // With version 2 the two codes belong to separate rows, so no question is needed. The key
    // queue is empty, which means an unexpected question would also throw NoMoreKeys.
    ResetTester(2);
    EXPECT_EQ(Intercept(Row(CommandSet_MX7, 'd')), 0x48);
    EXPECT_EQ(Intercept(Row(CommandSet_MX7, 'q')), 0x47);
    EXPECT_EQ(FC::out, "");  // no question asked
    // A row that offers no slip choice keeps its own code without a question, even in a Vexo
    // version.
    ResetTester(4);
    EXPECT_EQ(Intercept(Row(CommandSet_Vexo, '1')), 0x2A);
}

// The whole output is compared, so a set bit without a message must stay silent. Word 0604h has
// three bits set and gives one line; 7001h has four and gives four; printer word 0002h gives only
// its heading. The printer heading starts with a line feed, which separates it from the fiscal
// block above it.
TEST(KoltaStatus, StatusWords) {
    struct Case {
        bool fiscal;
        uint16_t word;
        const char* expected;
    } cases[] = {
        {true, 0x0000, "Fiscal Status: [0000]\n"},
        {true, 0x8008, "Fiscal Status: [8008]\nComando no reconocido\n"},
        {true, 0x0604, "Fiscal Status: [0604]\nMemoria Fiscal inicializada\n"},
        {true, 0x7001,
         "Fiscal Status: [7001]\nMemoria Fiscal dañada\nRecibo abierto\n"
         "Recibo abierto en Ticket\nRecibo abierto en Slip\n"},
        {false, 0x0005, "\nPrinter Status: [0005]\nImpresor Ocupado\nError Mecánico de Impresor\n"},
        {false, 0x0002, "\nPrinter Status: [0002]\n"},
        {false, 0xf0a0,
         "\nPrinter Status: [f0a0]\nFalta Papel Receipt\nBuffer de impresión vacío\n"},
    };
    for (const Case& c : cases) {
        ResetTester(2);
        if (c.fiscal)
            CheckFiscalStatus(c.word);
        else
            CheckPrinterStatus(c.word);
        EXPECT_EQ(FC::out, c.expected) << std::hex << c.word;
    }
}

// Runs the answer screen alone and returns what it showed. The single queued key serves the
// closing pause: if the screen did not wait, the key would be left over, and if it waited twice,
// NoMoreKeys would be thrown.
std::string Detail(int version, unsigned char cmd, const std::string& answer,
                   const LABELLIST* labels) {
    ResetTester(version);
    FC::Type("x");
    VerRespuesta(cmd, answer.c_str(), labels);
    EXPECT_TRUE(FC::keys.empty());
    return FC::out;
}

// The first two fields are the status words and are not listed, so labels start at the third
// field. The first label has 31 characters but 33 bytes in UTF-8, because of two accented letters;
// 14 spaces bring it to 45, where counting bytes would give only 12. The auxiliary word is
// explained low byte first: 0003 becomes 03, then 00.
TEST(KoltaDetail, StatusRequestOnTheFirstFamilyExactScreen) {
    const LABELLIST* l = Row(CommandSet_MX7, '1')->Respuestas;
    std::string out = Detail(2, 0x2A,
                             "0000\x1c"
                             "0600\x1c"
                             "00000012\x1c"
                             "0003\x1c"
                             "00000005",
                             l);
    // Labels are right-aligned in 45 characters (not bytes).
    EXPECT_EQ(out,
              "<CLS>"
              "\n              Número de último ticket emitido = 00000012"
              "\n                              Status auxiliar = 0003"
              "\n    Número de último ticket-factura A emitido = 00000005"
              "\n\nSignificado del estado auxiliar: \n\n"
              "Byte Inferior [03]: \n"
              "Un comprobante fiscal se encuentra abierto.\nLa venta se encuentra habilitada.\n"
              "\nByte Superior [00] : \n"
              "<No hay mensaje disponible para éste estado>\n"
              "\n\nPresione una tecla para continuar...");
}

// The same word reads differently by family: C014 reports an open remito and a stored bar code in
// the Vexo case, but neither in the MX7 one. In the document state, 4300 names a document, 0001
// reports a cancelled one before saying that none is open, and 2A00 prints no document line.
TEST(KoltaDetail, AuxiliaryStatusAndDocumentState) {
    const LABELLIST* mx = Row(CommandSet_MX7, '1')->Respuestas;
    const LABELLIST* vx = Row(CommandSet_Vexo, '1')->Respuestas;
    // Builds a nine-field Vexo status answer. After the two status words, the auxiliary status is
    // the second result and the document state the fourth, the two places from which the
    // explanations are read.
    auto vexo = [](const char* aux, const char* doc) {
        return std::string(
                   "0000\x1c"
                   "0000\x1c"
                   "00000001\x1c") +
               aux +
               "\x1c"
               "00000002\x1c" +
               doc +
               "\x1c"
               "00000000\x1c"
               "00000000\x1c"
               "00000000";
    };
    struct Case {
        int version;
        std::string answer;
        const LABELLIST* labels;
        std::string present;
        std::string absent;
        // Kept last with a default so that the status cases can leave it out; only the final case,
        // which uses another command, sets it.
        unsigned char cmd = 0x2A;
    } cases[] = {
        {3, vexo("C014", "0000"), vx,
         "Byte Inferior [14]: \nUn remito / orden de salida se encuentra abierto.\n"
         "\nByte Superior [C0] : \nOperando en modo entrenamiento.\n"
         "Código de barras almacenado en memoria de trabajo.\n\nEstado del documento: \n",
         "Datos del comprador"},
        {2,
         "0000\x1c"
         "0000\x1c"
         "1\x1c"
         "C014\x1c"
         "2",
         mx,
         "Byte Inferior [14]: \n<No hay mensaje disponible para éste estado>\n"
         "\nByte Superior [C0] : \nOperando en modo entrenamiento.\n",
         "Estado del documento"},
        {3, vexo("0010", "0000"), vx,
         "Byte Inferior [10]: \nNota de crédito o Recibo X abierto.\nSe ha emitido el comando de "
         "percepciones.\n",
         ""},
        {3, vexo("0016", "0000"), vx, "Controlador Fiscal Bloqueado\n.\n", ""},
        {3, vexo("0002", "0001"), vx,
         "\nEstado del documento: \n<El documento anterior fue cancelado>\n"
         "Acualmente no hay un documento abierto\n\n\nPresione",
         ""},
        {3, vexo("0002", "0000"), vx,
         "\nEstado del documento: \nAcualmente no hay un documento abierto\n", "cancelado"},
        {4, vexo("0002", "4300"), vx,
         "\nEstado del documento: \nDocumento Actual: Remito\n\n\nPresione", ""},
        {4, vexo("0002", "2A00"), vx, "\nEstado del documento: \n\n\nPresione", "Documento Actual"},
        // Not four hexadecimal digits: shown as it came, nothing read past it.
        {2,
         "0000\x1c"
         "0000\x1c"
         "1\x1c"
         "12\x1c"
         "2",
         mx,
         "Significado del estado auxiliar: \n\n[12]\n<No hay mensaje disponible para éste "
         "estado>\n",
         "Byte Inferior"},
        {3, vexo("0002", "4G00"), vx,
         "\nEstado del documento: \n[4G00]\n<No hay mensaje disponible para éste estado>\n", ""},
        // A status answer of the Vexo family without its document state.
        {3,
         "0000\x1c"
         "0000\x1c"
         "1\x1c"
         "0002\x1c"
         "2",
         vx, "\nEstado del documento: \n<No hay mensaje disponible para éste estado>\n",
         "Acualmente"},
        // Other commands get no explanation, whatever their fields look like.
        {3,
         "0000\x1c"
         "0000\x1c"
         "0003\x1c"
         "0003",
         Row(CommandSet_Vexo, 'n')->Respuestas, "Registros de cierre Z utilizados = 0003",
         "Significado", 0x37},
    };
    for (const Case& c : cases) {
        std::string out = Detail(c.version, c.cmd, c.answer, c.labels);
        EXPECT_NE(out.find(c.present), std::string::npos) << c.answer << "\n--- got:\n" << out;
        // An empty text means there is nothing to rule out. It has to be skipped, since searching
        // for an empty string succeeds at position 0 and would fail the check.
        if (!c.absent.empty()) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << c.answer;
        }
    }
}

// A result without a label is still shown, behind 45 blanks, so that its equals sign lines up with
// the others.
TEST(KoltaDetail, FieldsBeyondTheLabelsAndEmptyAnswers) {
    const LABELLIST* one = Row(CommandSet_Vexo, 'D')->Respuestas;  // one label
    std::string out = Detail(3, 0x92,
                             "0000\x1c"
                             "0000\x1c"
                             "Linea 1\x1c"
                             "extra",
                             one);
    EXPECT_NE(out.find("\n                               Texto de Línea = Linea 1"),
              std::string::npos);
    EXPECT_NE(out.find("\n" + std::string(45, ' ') + " = extra"), std::string::npos);

    // An answer with nothing after the status words shows only the pause. The explanation block is
    // left out as well, although the command is a status request.
    EXPECT_EQ(Detail(3, 0x2A,
                     "0000\x1c"
                     "0000",
                     one),
              "<CLS>\n\nPresione una tecla para continuar...");
}

// Every field keeps its own label: an empty one is shown empty, and the explanations of a
// status request read the auxiliary status and the document state at their own places.
TEST(KoltaDetail, EmptyFieldsKeepTheirPlaces) {
    const LABELLIST* config = Row(CommandSet_Vexo, 'H')->Respuestas;
    const LABELLIST* status = Row(CommandSet_Vexo, '1')->Respuestas;
    const LABELLIST* date = Row(CommandSet_MX7, 'w')->Respuestas;
    // Pads by size(), which counts bytes, so it suits only plain ASCII labels such as "Fecha" and
    // "Hora". The case with accented labels looks for a fragment without the padding instead.
    auto label = [](const char* text, const char* value) {
        return "\n" + std::string(45 - std::string(text).size(), ' ') + text + " = " + value;
    };
    struct Case {
        int version;
        unsigned char cmd;
        std::string answer;
        const LABELLIST* labels;
        // Each fragment must appear. In the configuration case the empty tenth result must keep
        // its place: a splitter that merged adjacent separators would put the final 'P' under the
        // payment description and leave the sound without a value.
        std::vector<std::string> shown;
    } cases[] = {
        // Configuration with an empty 10th result (the payment description) and sound 'P'.
        {3,
         0x96,
         "0000\x1c"
         "0000\x1c"
         "1\x1c"
         "2\x1c"
         "3\x1c"
         "4\x1c"
         "P\x1c"
         "P\x1c"
         "F\x1c"
         "P\x1c"
         "P\x1c\x1c"
         "P",
         config,
         {"Descripción del Medio de Pago para Saldo = \n", "Sonido = P"}},
        // A date answer whose first result is empty.
        {2,
         0x59,
         "0000\x1c"
         "0000\x1c\x1c"
         "120000",
         date,
         {label("Fecha", ""), label("Hora", "120000")}},
        // A trailing separator: one more, empty, result.
        {2,
         0x59,
         "0000\x1c"
         "0000\x1c"
         "240101\x1c",
         date,
         {label("Fecha", "240101"), label("Hora", "")}},
        // Status request with an empty first result: the auxiliary status and the document
        // state are still read at results 2 and 4.
        {3,
         0x2A,
         "0000\x1c"
         "0000\x1c\x1c"
         "0002\x1c\x1c"
         "4300\x1c"
         "\x1c"
         "\x1c"
         "0",
         status,
         {"Byte Inferior [02]: ", "Documento Actual: Remito\n"}},
    };
    for (const Case& c : cases) {
        std::string out = Detail(c.version, c.cmd, c.answer, c.labels);
        for (const std::string& s : c.shown)
            EXPECT_NE(out.find(s), std::string::npos) << s << "\n--- got:\n" << out;
    }
}

// Cuts the collected output at each clear-screen mark. Text before the first mark is dropped, and
// the last page runs to the end of the output. The 5 is the length of the mark.
std::vector<std::string> Pages(const std::string& out) {
    std::vector<std::string> pages;
    size_t p = 0;
    while ((p = out.find("<CLS>", p)) != std::string::npos) {
        size_t q = out.find("<CLS>", p + 5);
        pages.push_back(out.substr(p + 5, q == std::string::npos ? std::string::npos : q - p - 5));
        p += 5;
    }
    return pages;
}

TEST(KoltaCommandSet, ListedSixteenRowsAPage) {
    ResetTester(2);
    // The listing does not clear the screen before its first page, so a mark is planted here.
    // Without it Pages would drop that page and return three.
    FC::out = "<CLS>";
    // One key for each page, the last one included.
    FC::Type("abcd");
    PrintCommandSet();
    EXPECT_TRUE(FC::keys.empty());
    std::vector<std::string> pages = Pages(FC::out);
    ASSERT_EQ(pages.size(), 4u);
    // 52 rows less one leave 51, which is three full pages of 16 and one of 3.
    size_t rows[] = {16, 16, 16, 3};  // 52 rows, the one with code 00h left out
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pages[i].find("Set de Comandos del impresor : MX7/830\n\n"), 0u);
        size_t n = 0;
        // A listed row shows its code as in 2Ah ('*'), so this fragment occurs once in each row
        // and counting it counts rows.
        for (size_t p = pages[i].find("h ('"); p != std::string::npos;
             p = pages[i].find("h ('", p + 1))
            ++n;
        EXPECT_EQ(n, rows[i]) << "page " << i;
        EXPECT_EQ(FC::Count("\nPresione una tecla para continuar...\n"), 4u);
    }
    EXPECT_NE(FC::out.find("\n2Ah ('*') :   Status Fiscal\n"), std::string::npos);
    EXPECT_EQ(FC::out.find("Mensaje a Display"), std::string::npos);

    // Code 80h must appear as its code page 437 character, since the raw byte would not be valid
    // in UTF-8 output.
    ResetTester(4);
    FC::Type("abcd");
    PrintCommandSet();
    EXPECT_NE(FC::out.find("80h ('Ç') :   Apertura de Documento NO Fiscal Homologado\n"),
              std::string::npos);
    EXPECT_NE(FC::out.find("Set de Comandos del impresor : QTR/N-740V\n\n"), std::string::npos);
    EXPECT_EQ(FC::Count("Presione una tecla"), 4u);  // 56 rows: 16, 16, 16, 8

    // A version without a command table prints nothing and does not pause; with no key queued, a
    // pause would throw.
    ResetTester(0);
    PrintCommandSet();
    EXPECT_EQ(FC::out, "");
}

// A speed outside the table is refused with -1, and the choices are listed in the table's own
// order, which is not ascending.
TEST(KoltaSpeed, UnknownSpeedListsTheTable) {
    ResetTester(3);
    EXPECT_EQ(SetNewBaud(14400), -1);
    EXPECT_EQ(FC::out,
              "\nIntenta fijar una velocidad incorrecta !\n\nVelocidades posibles: \n"
              "9600 19200 38400 57600 115200 4800 2400 1200 \n");
}

TEST(KoltaMenu, PageHeaderAndPrompt) {
    ResetTester(2);
    // Set by hand because ResetTester leaves the speed alone. The header pads it to six places:
    // 9600 gets two extra blanks and 115200 none, so the columns after it do not move.
    BaudRate = 9600;
    PrintMenu(1, 3);
    EXPECT_EQ(
        FC::out.find("<CLS>KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: MX7/830\n"
                     "Probador de Controladores Fiscales"),
        0u);
    EXPECT_NE(FC::out.find(" 1 - Status Fiscal"), std::string::npos);
    // The prompt must be the last 18 characters written, so that the cursor rests right after it
    // when the user types.
    EXPECT_EQ(FC::out.substr(FC::out.size() - 18), "<XY 1,24>Comando: ");
    ResetTester(3);
    BaudRate = 115200;
    PrintMenu(3, 3);
    EXPECT_NE(
        FC::out.find("KOLTA V3.00 - 115200 Baudios            Página 3/3       Imp: QTR/LK-50V\n"),
        std::string::npos);
    EXPECT_NE(FC::out.find(" U - Protocolo Nuevo"), std::string::npos);
}

// Row 23 under the menu: the framing of the QTR families (as 'U' leaves it) and the recording.
TEST(KoltaMenu, StateLineShowsFramingAndRecording) {
    ResetTester(2);
    EXPECT_EQ(StateLine(), "");  // the first family: nothing to say
    PrintMenu(1, 3);
    // With nothing to report, the cursor is not even sent to row 23.
    EXPECT_EQ(FC::out.find("<XY 1,23>"), std::string::npos);
    ResetTester(3);
    // NewProtocol switches between the two framings, and ResetTester does not reset the flag.
    // Starting from 0 makes the first call turn it on and the second turn it off, which also
    // leaves the original framing for later tests.
    FlagNewProtocol = 0;
    NewProtocol();  // on, as detection leaves it
    PrintMenu(1, 3);
    EXPECT_NE(FC::out.find("<XY 1,23>Protocolo: nuevo (ESC)<XY 1,24>Comando: "), std::string::npos)
        << FC::out;
    NewProtocol();  // 'U'
    EXPECT_EQ(StateLine(), "Protocolo: original");
    ScratchDir scratch("kolta-state");
    ASSERT_TRUE(scratch.ok());
    std::string file = scratch.Path("REC.TXT");
    FC::Type(file + "\r");
    ProgramSequence();
    EXPECT_EQ(StateLine(), "Grabando secuencia en \"" + file + "\"   Protocolo: original");
    // Closing the recording removes its part of the line, while the framing part stays.
    CloseRecording();
    EXPECT_EQ(StateLine(), "Protocolo: original");
}

// Each call prints the name of its mark and adds one to the counter. It reads a key only if one is
// waiting: the first call drops the 'q', and the second finds the queue empty and must not block.
TEST(KoltaKeepAlive, MarksAndEsc) {
    ResetTester(3);
    FC::Type("q");  // a key other than Esc is dropped
    KeepAlive(0x12, 0);
    KeepAlive(0x14, 0);
    EXPECT_EQ(FC::out, "DC2 DC4 ");
    EXPECT_EQ(KeepAliveCounter, 2);
    EXPECT_TRUE(FC::keys.empty());
    // Esc pressed while the controller is busy leaves the wait by exception, just as it does in
    // the line editor.
    FC::Type("\x1b");
    EXPECT_THROW(KeepAlive(0x12, 0), KoltaAbort);
}

// Separators and escape bytes become visible symbols. RightAligned counts characters for both
// padding and cutting, and a cut keeps the start of the text. LeadingDecimal stops at the first
// non-digit, gives 0 when there is none, and holds at the largest 32-bit value instead of
// overflowing.
TEST(KoltaText, ScreenForms) {
    EXPECT_EQ(Scr("9\x1cZ"), "9∟Z");
    EXPECT_EQ(Scr("Pe\xa4"
                  "a \x1b[2J"),
              "Peña ←[2J");  // controller bytes never drive the terminal
    EXPECT_EQ(CodeChar(0xA0), "á");
    EXPECT_EQ(CodeChar(0x00), " ");
    EXPECT_EQ(RightAligned("Año", 5), "  Año");
    EXPECT_EQ(RightAligned("Descripción larga", 11), "Descripción");
    EXPECT_EQ(LeadingDecimal("3 veces"), 3);
    EXPECT_EQ(LeadingDecimal("x"), 0);
    EXPECT_EQ(LeadingDecimal("99999999999999999999"), 2147483647);
}

// -v: the library's trace on the screen. Its own words are UTF-8; the bytes of a command inside
// a message are code page 437.
TEST(KoltaText, TraceOnTheScreen) {
    // The two encodings are told apart byte by byte: a complete UTF-8 sequence stays as it is, and
    // any other high byte is taken as code page 437. A4h has no lead byte before it and becomes ñ;
    // C3h followed by 'y' becomes ├; E2h 80h breaks off before its third byte and gives ΓÇ.
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"InitPort falló (rc -1)", "InitPort falló (rc -1)"},
        {"Se cortó la línea /dev/ttyUSB0", "Se cortó la línea /dev/ttyUSB0"},
        {"Envio el comando: <STX>[20h]B<FS>Pe\xa4"
         "a \xa0rbol<ETX>0123",
         "Envio el comando: <STX>[20h]B<FS>Peña árbol<ETX>0123"},
        // Code page 437 bytes that happen to form a UTF-8 lead byte without its continuation.
        {"x\xc3y \xe2\x80", "x├y ΓÇ"},
    };
    ResetTester(2);
    Verbose = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(ScrTrace(c.message.c_str()), c.shown) << c.message;
        FC::out.clear();
        // The same text must come out through the library's own trace call. It is passed as an
        // argument and not as the format, so a '%' in it would have no effect.
        FISdebug(1, "%s", c.message.c_str());
        EXPECT_EQ(FC::out, c.shown + "\n\r") << c.message;
    }
    // ResetTester does not clear this, and trace lines would spoil later tests that compare the
    // whole screen.
    Verbose = 0;
}

// ---- Recording and repetition (nothing reaches a controller while recording) ----

class KoltaRecording : public ::testing::Test {
protected:
    // Declared before dir and file because members are initialised in order of declaration and
    // both take their value from it.
    ScratchDir scratch{"kolta-seq"};
    const std::string dir = scratch.path();
    const std::string file = scratch.Path("SEQ1.TXT");
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so nothing is recorded without a
        // usable directory.
        ASSERT_TRUE(scratch.ok());
        ResetTester(2);
    }
    // Runs even when a failed assertion ends the test early, so an open recording does not carry
    // over into the next test.
    void TearDown() override { CloseRecording(); }
    void Start() {
        FC::Type(file + "\r");
        ProgramSequence();
    }
    // Does the menu's part: sets the pending code and description, queues the answers and builds
    // the command. The pending values become the last command's only once the form is complete,
    // which the abandoned form below depends on.
    int Choose(char key, const std::string& typed) {
        const COMMANDSET* r = Row(CommandSet_MX7, key);
        PendingCodOper = r->CodOper;
        PendingDescripcion = r->Descripcion;
        FC::Type(typed);
        return MakeCommand(r->CodOper, r->Form, r->BufAux, r->Respuestas);
    }
};

// One command makes one line ending in CR LF. Separators and trailing blanks are kept, so "hola "
// stays five characters long and can be replayed byte for byte.
TEST_F(KoltaRecording, TwoCommandsBecomeTwoDosLines) {
    Start();
    ASSERT_EQ(Programming, 1);
    EXPECT_EQ(Choose('g', ""), 0);
    EXPECT_EQ(Choose('3', "hola \r\r"), 0);
    EXPECT_EQ(FC::Count("Programming Sequence\n"), 2u);
    EXPECT_EQ(FC::out.find("Comando  :"), std::string::npos);  // nothing sent
    FC::Type("k");
    // While a recording is open, this call ends it instead of replaying; the queued 'k' answers
    // its pause.
    PlaySequence();  // ends the recording
    EXPECT_EQ(Programming, 0);
    EXPECT_NE(FC::out.find("\n\n\nSecuencia programada. Presione una tecla para continuar...\n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(file),
              "9\x1cZ\r\n"
              "A\x1chola \x1c\r\n");
}

TEST_F(KoltaRecording, OverwriteQuestion) {
    WriteFile(file, "old\r\n");
    // The overwrite question takes a single key without Enter. On 'n' the recording does not start
    // and the old contents stay.
    FC::Type(file + "\r" + "n");
    ProgramSequence();
    EXPECT_EQ(Programming, 0);
    EXPECT_NE(FC::out.find("Atencion !!! El Archivo \"" + file +
                           "\" ya existe ...\n"
                           "Desea sobre-escribirlo ?: <S: si - Otro: No>: \n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(file), "old\r\n");
    FC::Type(file + "\r" + "S");
    ProgramSequence();
    EXPECT_EQ(Programming, 1);
    Choose('c', "");
    // Closed before reading, so that buffered lines have reached the file. The old line must be
    // gone: overwriting replaces the contents and does not append.
    CloseRecording();
    EXPECT_EQ(ReadFile(file), "E\r\n");
}

// Starting a second recording ends the first, and each file gets only the commands chosen while it
// was open.
TEST_F(KoltaRecording, SecondRecordingClosesTheFirst) {
    Start();
    Choose('c', "");
    std::string second = dir + "/SEQ2.TXT";
    FC::Type(second + "\r");
    ProgramSequence();
    Choose('g', "");
    CloseRecording();
    EXPECT_EQ(ReadFile(file), "E\r\n");
    EXPECT_EQ(ReadFile(second), "9\x1cZ\r\n");
    std::remove(second.c_str());

    // If the file cannot be opened, the tester says so, waits for a key and stays out of recording
    // mode.
    FC::Type(dir + "/no/such/dir.txt\r" + "k");
    ProgramSequence();
    EXPECT_EQ(Programming, 0);
    EXPECT_NE(FC::out.find("No se puede Abrir el Archivo \"" + dir + "/no/such/dir.txt\"\n"),
              std::string::npos);
}

TEST_F(KoltaRecording, RepetitionAndAbandonedForm) {
    FC::out.clear();
    // With no last command there is nothing to repeat, so it returns before asking for a count;
    // with no key queued, a question would throw.
    SendLastCommand();  // nothing built yet
    EXPECT_EQ(FC::out, "");

    Start();
    Choose('g', "");
    // A form abandoned with Esc leaves the last command whole.
    EXPECT_THROW(Choose('3', "abc\x1b"), KoltaAbort);
    EXPECT_STREQ(UltimoComando, "9\x1cZ");
    EXPECT_EQ(UltimoCodOper, 0x39);
    EXPECT_STREQ(UltimaDescripcion, "Cierre Diario Z");

    FC::out.clear();
    // The first line is the repeat count and 'k' answers the pause after the repetitions.
    FC::Type(
        "3\r"
        "k");
    SendLastCommand();
    EXPECT_EQ(Playing, 0);
    EXPECT_TRUE(FC::keys.empty());
    EXPECT_NE(FC::out.find("<CLS>Comando : Cierre Diario Z\nCodOper : 39h (ASCII - '9') \n\n"
                           "Ultimo Comando : [9∟Z]\n"),
              std::string::npos);
    FC::Type("0\r");  // a count of 0 sends nothing and does not wait
    SendLastCommand();
    EXPECT_TRUE(FC::keys.empty());
    // An empty count means one repetition, and no key is queued for a pause, so a single one must
    // not wait.
    FC::Type("\r");  // empty: once
    SendLastCommand();
    CloseRecording();
    // Five lines: one from the menu choice, three from the first repetition, none from the count
    // of 0 and one from the empty count.
    EXPECT_EQ(ReadFile(file), "9\x1cZ\r\n9\x1cZ\r\n9\x1cZ\r\n9\x1cZ\r\n9\x1cZ\r\n");
}

// Row '1' is chosen first so that a different code and description are in place; had KillEprom not
// replaced them, the checks would still find those of the status request.
TEST_F(KoltaRecording, DecommissioningIsRememberedUnderItsOwnHeader) {
    Start();
    Choose('1', "");
    // A key that is neither yes nor no is skipped and the question keeps waiting, so a stray key
    // cannot confirm the operation.
    FC::Type("xS");  // 'x' ignored, upper case counts
    KillEprom();
    EXPECT_STREQ(UltimoComando, "\xb1");
    EXPECT_EQ(UltimoCodOper, 0xB1);
    EXPECT_STREQ(UltimaDescripcion, "Dar de baja Controlador Fiscal");
    FC::Type("n");
    // A refusal writes nothing, which leaves B1h only once in the recording.
    KillEprom();  // 'n' sends nothing
    CloseRecording();
    EXPECT_EQ(ReadFile(file), "*\r\n\xb1\r\n");
}

}  // namespace

namespace {

// Replay of a line the library could not frame: named with its number, and the replay ends
// there, without a communication error and without anything sent.
TEST_F(KoltaRecording, ReplayNamesALineTooLongForAFrame) {
    // In the first case the blank line is not sent but still counts, so the long one is number 2;
    // the valid '*' after it must not be sent either. In the second, a line of 700 bytes is
    // reported only as more than 513, without its full length.
    struct Case {
        std::string content;
        std::string shown;
    } cases[] = {
        {"\r\n" + std::string(493, 'x') + "\r\n*\r\n",
         "La línea 2 de <" + file +
             "> tiene 493 bytes y un paquete lleva 492 como máximo: no se envía.\n"},
        {std::string(700, 'y') + "\r\n",
         "La línea 1 de <" + file +
             "> tiene más de 513 bytes y un paquete lleva 492 como máximo: no se envía.\n"},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.content);
        // Also empties the screen and the key queue between cases. The framing is not reset here,
        // and the 492 in the messages is the limit of the original one.
        ResetTester(2);
        FC::Type(file + "\r\rx");
        PlaySequence();
        EXPECT_NE(FC::out.find(c.shown), std::string::npos) << FC::out;
        // This heading goes with a command being sent, so its absence shows that neither the long
        // line nor the one after it went out.
        EXPECT_EQ(FC::out.find("Comando  :"), std::string::npos);
        EXPECT_EQ(FC::out.find("Error de comunicación"), std::string::npos);
        // The replay still ends in the ordinary way, with its closing message and the playing flag
        // back at 0, so the tester returns to normal use.
        EXPECT_NE(FC::out.find("\nSecuencia ejecutada.\n"), std::string::npos);
        EXPECT_EQ(Playing, 0);
    }
}

}  // namespace
