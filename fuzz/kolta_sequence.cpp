// The tester's sequence replay: a sequence file of any content played once or twice against a
// controller whose replies come from the input (the file, then after a NUL the replies, NUL
// between them; see line.h).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "kolta/kolta.h"
#include "kolta_console.h"
#include "line.h"

// The tester's port is the fake line.
int OpenCommFiscal(int) {
    return 0;
}
int CloseCommFiscal(int) {
    return 0;
}
int ReopenPort(int handle, long, bool, std::string*) {
    return handle;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/kolta-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> replies;
    std::string file = fuzzline::SplitInput(data, size, &replies);
    fuzzline::Reset(fuzzline::Mode::Answering);
    fuzzline::SetReplies(replies);
    FILE* f = std::fopen("SEQ.TXT", "wb");
    if (f == nullptr) std::abort();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    FuzzConsole::Install();
    Version = static_cast<int16_t>(1 + (size & 3));
    Programming = Playing = 0;
    KeepAliveCounter = 0;
    CommHandler = 0;
    SetCommandRetries(3);
    SetNewProtocol(Version >= 3 && (size & 4) ? 1 : 0);
    SetKeepAliveHandler(KeepAlive);
    // File name, repetitions, and keys for whatever the replay asks (an Esc among them).
    FuzzConsole::Type(std::string("SEQ.TXT\r") + ((size & 8) ? "2\r" : "\r") + "  \x1b  ");
    try {
        PlaySequence();
    } catch (const NoMoreKeys&) {
        EndPlaying();
    } catch (const KoltaAbort&) {
        EndPlaying();
    }
    if (Playing) std::abort();
    std::remove("SEQ.TXT");
    return 0;
}
