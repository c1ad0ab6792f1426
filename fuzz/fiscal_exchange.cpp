// The command exchange (MandaPaqueteFiscal, the speed search) against a controller whose every
// byte comes from the input: acknowledgements, answers with good or bad checksums and numbers,
// keep-alive bytes and noise, then silence.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fiscal/fiscal.h"
#include "fiscal/packet_limits.h"
#include "line.h"

namespace {

int keepAlives = 0;
void KeepAlive(int code, int handle) {
    if ((code != DC2 && code != DC4) || handle != 0) std::abort();
    ++keepAlives;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint8_t setup = data[0];
    uint8_t command = data[1];
    fuzzline::Reset(fuzzline::Mode::Stream);
    fuzzline::SetStream(data + 2, size - 2);
    int retries = setup & 3;
    SetCommandRetries(retries);
    SetNewProtocol((setup >> 2) & 1);
    SetKeepAliveHandler(KeepAlive);
    keepAlives = 0;

    if (setup & 0x80) {
        long baud = 0;
        int r = SearchPrn(0, &baud);
        if (r != 0 && r != -1) std::abort();
        if (CommandRetries != retries) std::abort();  // the search puts the setting back
    } else {
        // The command: one byte, or a text of the longest length that fits.
        std::string text(1, static_cast<char>(command ? command : '*'));
        if (setup & 0x40) text.append(MaxCommandLength() - 1, 'x');
        char answer[FISCAL_BUFSIZE];
        std::memset(answer, 0x55, sizeof answer);
        uint16_t fiscal = 0, printer = 0;
        bool outputs = (setup & 0x20) == 0;
        unsigned char before = Puertos[0].NroPaquete;
        int r = MandaPaqueteFiscal(0, text.c_str(), outputs ? &fiscal : nullptr,
                                   outputs ? &printer : nullptr, outputs ? answer : nullptr);
        if (r != 0 && r != -4 && r != -9) std::abort();
        if (r == -4 && Puertos[0].NroPaquete != before) std::abort();  // number kept for the resend
        if (r != -4 && outputs && strnlen(answer, sizeof answer) >= sizeof answer) std::abort();
        unsigned char after = Puertos[0].NroPaquete;
        if (after < 0x20 || after > 0x7E || (after & 1)) std::abort();
    }
    SetKeepAliveHandler(nullptr);
    SetCommandRetries(3);
    SetNewProtocol(0);
    return 0;
}
