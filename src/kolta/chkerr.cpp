// The status words explained bit by bit, and the detailed answer screen with the auxiliary
// status and the document state of a status request.
#include "kolta/kolta.h"

#include "protocol/status_texts.h"
#include "util/split.h"

#include <cctype>
#include <cstring>

namespace {

// Shows on the operator's screen what a controller's answer means. The two status words go through
// CheckStatus, whose heading is itself a format string that receives the word. VerRespuesta has
// AnswerFields split the answer in a local copy, lists the fields with their labels and, after a
// status request, passes single fields to the two Explain functions. Those accept a field only if
// IsHex4 finds exactly four hexadecimal digits, and otherwise show it as it came.
void CheckStatus(const char* heading, uint16_t status, const char* const* messages) {
    ShowLine(heading, status);
    if (status == 0) return;
    // Bits 0 to 14 are looked up, so a table needs 15 entries, null where a bit has no text.
    // Status 0x0005 shows entries 0 and 2.
    for (int bit = 0; bit < 15; ++bit)
        if ((status & (1u << bit)) && messages[bit]) ShowLine("%s\n", messages[bit]);
}

bool IsHex4(const char* s) {
    // The NUL of a short text is no hexadecimal digit and ends the loop, so nothing past it is
    // read.
    for (int i = 0; i < 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return s[4] == '\0';
}

constexpr char kNoMessage[] = "<No hay mensaje disponible para éste estado>\n";

void ExplainAuxiliaryStatus(const char* aux) {
    ShowLine("\n\nSignificado del estado auxiliar: \n\n");
    if (!IsHex4(aux)) {  // not a status word: shown as it came
        ShowLine("[%s]\n", Scr(aux).c_str());
        ShowLine("%s", kNoMessage);
        return;
    }
    bool vexo = IsVexoFamily();
    // The low byte is one code and the high byte a set of flags: "0481" gives low 0x81 and whole
    // 0x0481.
    unsigned low = static_cast<unsigned>(util::xntoi(aux + 2, 2)) & 0xFF;
    unsigned whole = static_cast<uint16_t>(util::xntoi(aux, 4));
    ShowLine("Byte Inferior [%02X]: \n", low);
    const STATAUX_LOW* row = vexo ? StAuxLow_K50 : StAuxLow;
    // 0xFF closes the table, so a low byte of 0xFF also ends with no message.
    for (; row->Valor != 0xFF; ++row)
        if (row->Valor == low) break;
    if (row->Valor != 0xFF)
        ShowLine("%s.\n", row->Mensaje);
    else
        ShowLine("%s", kNoMessage);
    ShowLine("\nByte Superior [%c%c] : \n", aux[0], aux[1]);
    bool any = false;
    // The masks are applied to the whole word, and several may match, each with its own line; a
    // zero mask closes the table.
    for (const STATAUX_HIGH* h = vexo ? StAuxHigh_K50 : StAuxHigh; h->Mascara != 0; ++h) {
        if (h->Mascara & whole) {
            ShowLine("%s.\n", h->Mensaje);
            any = true;
        }
    }
    if (!any) ShowLine("%s", kNoMessage);
}

void ExplainDocumentState(const char* state) {
    ShowLine("\nEstado del documento: \n");
    if (!state || !IsHex4(state)) {  // missing, or not a state word
        if (state) ShowLine("[%s]\n", Scr(state).c_str());
        ShowLine("%s", kNoMessage);
        return;
    }
    unsigned value = static_cast<uint16_t>(util::xntoi(state, 4));
    unsigned high = value >> 8;
    // No document is open when the high byte is zero; "0001" adds that the previous one was
    // cancelled.
    if (high == 0) {
        if (value == 1) ShowLine("<El documento anterior fue cancelado>\n");
        ShowLine("Acualmente no hay un documento abierto\n");
        return;
    }
    for (const STDOC* d = StDoc; d->Valor != 0; ++d) {
        if (d->Valor == high) {
            ShowLine("Documento Actual: %s\n", d->Mensaje);
            return;
        }
    }
}

}  // namespace

void CheckFiscalStatus(uint16_t status) {
    CheckStatus("Fiscal Status: [%04x]\n", status, ErrFiscal);
}

void CheckPrinterStatus(uint16_t status) {
    CheckStatus("\nPrinter Status: [%04x]\n", status, ErrPrinter);
}

// The fields point into copy, so they last only as long as the caller's array. Two separators in a
// row give an empty field, an empty answer gives one empty field, and whatever follows the 50th
// field is dropped.
int AnswerFields(const char* answer, char (&copy)[sizeof FiscalAnswer], char* (&field)[50]) {
    std::strncpy(copy, answer, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    int n = 0;
    char* p = copy;
    for (;;) {
        if (n == 50) break;
        field[n++] = p;
        p = std::strpbrk(p, "\x1c\n");
        if (!p) break;
        *p++ = '\0';
    }
    for (int i = n; i < 50; ++i) field[i] = copy + std::strlen(copy);  // an empty text
    return n;
}

void VerRespuesta(unsigned char comandoEnviado, const char* fiscalAnswer,
                  const LABELLIST* respuestas) {
    ClearScreen();
    char answer[sizeof FiscalAnswer];
    char* field[50];
    int n = AnswerFields(fiscalAnswer, answer, field);
    // The first two fields are not listed.
    for (int i = 2; i < n; ++i) {
        // Field i carries result i - 1; fields beyond the label list get an empty label.
        int label = i - 2;
        const char* text = respuestas && label < respuestas->Count ? respuestas->Labels[label] : "";
        ShowLine("\n%s = %s", RightAligned(text, 45).c_str(), Scr(field[i]).c_str());
    }
    if (n > 3 && comandoEnviado == 0x2A) {
        ExplainAuxiliaryStatus(field[3]);
        // Null rather than the empty filler text, so that a missing state is not shown as empty
        // brackets.
        if (IsVexoFamily()) ExplainDocumentState(n > 5 ? field[5] : nullptr);
    }
    WaitKey("\n\nPresione una tecla para continuar...");
}
