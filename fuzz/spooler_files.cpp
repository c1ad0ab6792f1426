// The spooler's command-file reader and everything a command line goes through: trimming, the
// exchange, the judging of hostile answers, the answer record and the answer file. The input is
// the command file, then (after a NUL) the controller's replies, NUL between them (see line.h).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "line.h"
#include "quiet.h"
#include "spooler/parts.h"
#include "spooler/spooler.h"

namespace {

struct Exited {
    int status;
};

void ThrowExit(int status) {
    throw Exited{status};
}

}  // namespace

// The port is the fake line: opening it always succeeds.
int OpenSpoolerPort(std::string*) {
    return 0;
}
void CloseSpoolerPort(int) {}
int ReopenPort(int handle, long, bool, std::string*) {
    return handle;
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> replies;
    std::string file = fuzzline::SplitInput(data, size, &replies);
    fuzzline::Reset(fuzzline::Mode::Answering);
    fuzzline::SetReplies(replies);

    FILE* f = std::fopen("lote.txt", "wb");
    if (f == nullptr) std::abort();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    // File mode, as after "spooler -n -f lote.txt"; the odd inputs go through spooler mode's
    // rules (an unrecoverable answer does not end the run). Each input a new run: fresh parts.
    SpoolerParts parts;
    LogFileName = "spooler.log";
    KeepCommandCode = true;
    CommandDir = nullptr;
    AnswerDir = nullptr;
    SingleCommandMode = false;
    SpoolerMode = (size & 1) != 0;
    RequestedBaud = -1;
    SearchAllSpeeds = false;
    TraceProtocol = (size & 2) != 0;
    PortOpened = false;
    PortHandle = -1;
    PrinterTrouble = false;
    ResetKeepAliveCounters();
    SpoolerExitHook = ThrowExit;
    SetKeepAliveHandler(SpoolerKeepAlive);
    SetCommandRetries(3);
    SetNewProtocol(0);
    try {
        SendCommandFile("lote.txt");
        PutAnswerInPlace(AnswerFile);
    } catch (const Exited& e) {
        if (e.status != 6 || SpoolerMode) std::abort();  // only the controller's error ends it
    }
    std::remove("lote.txt");
    std::remove("lote.ans");
    std::remove(TmpAnswerFile);
    return 0;
}
