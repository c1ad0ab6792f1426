// The spooler's judging of an answer and its answer record, on any answer text the library can
// hand over (up to 499 bytes, NUL-terminated): the status words read, the bits written, the
// fields joined with bars, with and without the command code in front.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fiscal/port.h"
#include "quiet.h"
#include "spooler/parts.h"
#include "spooler/spooler.h"
#include <unistd.h>

int OpenSpoolerPort(std::string*) {
    return -1;
}
void CloseSpoolerPort(int) {}
int ReopenPort(int, long, bool, std::string*) {
    return -1;
}
// HTTP mode is not linked into the fuzz targets; the option that starts it is never given here.
const char* const HttpModeMissing = nullptr;
[[noreturn]] void RunHttpMode() {
    std::abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/spooler-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    QuietStdout();
    LogFileName = "spooler.log";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    char answer[500];
    size_t n = std::min(size - 1, sizeof answer - 1);
    std::memcpy(answer, data + 1, n);
    answer[n] = '\0';
    SpoolerParts parts;  // each input judged by a new run
    KeepCommandCode = (data[0] & 1) != 0;
    CommandCode = static_cast<char>(data[0]);
    PrinterTrouble = (data[0] & 2) != 0;
    int r = JudgeAnswer(answer);
    if (r != 0 && r != -1 && r != -2) std::abort();
    if (std::strlen(PrinterBits) != 16 || std::strlen(FiscalBits) != 16) std::abort();
    std::string record = FormatAnswerRecord(answer);
    if (record.empty() || record.back() != '\n') std::abort();
    return 0;
}
