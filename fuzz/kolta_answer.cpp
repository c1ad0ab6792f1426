// The tester's answer display on a hostile answer text: the status words explained, the answer
// cut into its fields at FS and line feed and shown with the labels of a command of the family;
// the same text read by the family detection and looked up as a command.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "kolta/kolta.h"
#include "kolta_console.h"
#include "protocol/family.h"

int OpenCommFiscal(int) {
    return -1;
}
int CloseCommFiscal(int) {
    return 0;
}
int ReopenPort(int, long, bool, std::string*) {
    return -1;
}
int GetByteTimed(int) {
    return -1;
}
int BufferEmpty(int) {
    return 1;
}
int SendCommand(int, const char*) {
    return -1;
}
int SendByte(int, int) {
    return -1;
}
int SetBaudRate(int, long) {
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const COMMANDSET* table = (data[0] & 1) ? CommandSet_Vexo : CommandSet_MX7;
    int rows = 0;
    while (table[rows].Opcion != 0xFF) ++rows;
    const COMMANDSET& row = table[data[1] % rows];
    Version = (data[0] & 1) ? 3 : 2;

    char answer[sizeof FiscalAnswer];
    size_t n = std::min(size - 2, sizeof answer - 1);
    std::memcpy(answer, data + 2, n);
    answer[n] = '\0';

    FuzzConsole::Install();
    FuzzConsole::Type("        ");
    try {
        CheckFiscalStatus(static_cast<uint16_t>(data[0] << 8 | data[1]));
        CheckPrinterStatus(static_cast<uint16_t>(data[1] << 8 | data[0]));
        int count = protocol::AnswerFieldCount(answer);
        if (count < 0 || count > 50) std::abort();
        // The same text as both answers of the detection: a family or none, and a model that is
        // the answer's own text after the status words.
        protocol::Family family = protocol::IdentifyFamily(answer, data[1], answer);
        if (family.version < 0 || family.version > 4) std::abort();
        if ((family.version == 0) != (family.name == nullptr)) std::abort();
        if (*family.model && family.model != answer + 10) std::abort();
        // And as a command sent: a row of the family with its first byte for code, or none.
        const COMMANDSET* sent = protocol::FindCommandFor(Version, answer);
        if (sent && sent->CodOper != static_cast<unsigned char>(answer[0])) std::abort();
        VerRespuesta(row.CodOper, answer, row.Respuestas);
    } catch (const NoMoreKeys&) {
    } catch (const KoltaAbort&) {
    }
    return 0;
}
