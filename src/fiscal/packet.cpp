// Frames of the line protocol: building a command frame, receiving and checking an answer
// frame, the sequence number of each port, and the four-digit hexadecimal reader.
//
// Command frame: STX, sequence number, [ESC while New_Protocol is set], text, ETX, then the
// 16-bit sum of every byte from STX through ETX as four lowercase hexadecimal digits.
#include "fiscal/fiscal.h"
#include "util/split.h"
#include "fiscal/packet_limits.h"
#include "fiscal/packet_trace.h"
#include "fiscal/port.h"

#include <cstring>

// Turns command texts into frames in a port's BufPaquete and takes answer frames in byte by byte.
// A text must pass CommandFits before ArmaPaqueteFiscal writes any of it, and the frame carries
// whatever number the port's entry holds at that moment. On the way in, WaitAnswer adds up the
// bytes while storing them and hands the sum to Verif_CheckSum, which reads the digits that follow
// ETX. Building does not advance the number: IncrementPacketNumber is a separate step, so the same
// text built again before it gives the same frame.
PUERTO Puertos[FISCAL_PORTS];

namespace {

bool handleInRange(int handle) {
    return handle >= 0 && handle < FISCAL_PORTS;
}

}  // namespace

const char* TraceBytes(const char* bytes, bool frame) {
    // Five characters a byte at the most, for the largest frame.
    static char out[FISCAL_BUFSIZE * 5 + 16];
    static const char digits[] = "0123456789ABCDEF";
    size_t o = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    // The largest piece written per byte is five characters, such as <STX> or [20h]; requiring o +
    // 6 < sizeof out keeps room for it and the closing NUL, and a longer text is cut there.
    for (size_t i = 0; p[i] != '\0' && o + 6 < sizeof out; ++i) {
        unsigned char c = p[i];
        const char* name = nullptr;
        switch (c) {
        case STX: name = "<STX>"; break;
        case ETX: name = "<ETX>"; break;
        case ACK: name = "<ACK>"; break;
        case NAK: name = "<NAK>"; break;
        case DC2: name = "<DC2>"; break;
        case DC4: name = "<DC4>"; break;
        case ESC: name = "<ESC>"; break;
        case FS: name = "<FS>"; break;
        default: break;
        }
        // Tested before the names, so that the sequence number is shown as a number whatever its
        // value.
        if (frame && i == 1 && p[0] == STX) {
            out[o++] = '[';
            out[o++] = digits[c >> 4];
            out[o++] = digits[c & 0xF];
            out[o++] = 'h';
            out[o++] = ']';
        } else if (name) {
            size_t n = std::strlen(name);
            std::memcpy(out + o, name, n);
            o += n;
        } else if (c < 0x20 || c == 0x7F) {
            out[o++] = '<';
            out[o++] = digits[c >> 4];
            out[o++] = digits[c & 0xF];
            out[o++] = '>';
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o] = '\0';
    return out;
}

int MaxCommandLength() {
    // STX, number, [ESC], text, ETX, four digits and the NUL must fit in BufPaquete.
    return FISCAL_BUFSIZE - 8 - (New_Protocol ? 1 : 0);
}

int CommandFits(const char* text) {
    size_t limit = static_cast<size_t>(MaxCommandLength());
    // Counting stops at limit + 1, enough to tell that a text is too long: 492 bytes pass without
    // ESC, 493 do not.
    size_t length = strnlen(text, limit + 1);
    if (length <= limit) return 1;
    FISdebug(1, "Comando demasiado largo: %ld bytes (maximo %d). No se envia.",
             static_cast<long>(std::strlen(text)), MaxCommandLength());
    return 0;
}

void ArmaPaqueteFiscal(int handle, const char* text) {
    if (!handleInRange(handle)) return;
    PUERTO& port = Puertos[handle];
    if (!CommandFits(text)) {
        // A refused text leaves an empty frame, so the previous command cannot be taken for this
        // one.
        port.BufPaquete[0] = '\0';
        return;
    }
    FISdebug(2, "Arma paquete <%s>", TraceBytes(text, false));

    unsigned char* out = port.BufPaquete;
    unsigned sum = STX;
    *out++ = STX;
    *out++ = port.NroPaquete;
    sum += port.NroPaquete;
    if (New_Protocol) {
        *out++ = ESC;
        sum += ESC;
    }
    // Read as unsigned bytes: a code such as 0xA0 must add 160 to the sum, where a signed char
    // would add -96.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        *out++ = *p;
        sum += *p;
    }
    *out++ = ETX;
    sum += ETX;

    static const char digits[] = "0123456789abcdef";
    sum &= 0xFFFF;
    // Highest digit first. For "*" with number 0x20 and no ESC the sum is 0x02 + 0x20 + 0x2A +
    // 0x03 = 0x4F, sent as 004f.
    for (int shift = 12; shift >= 0; shift -= 4)
        *out++ = static_cast<unsigned char>(digits[(sum >> shift) & 0xF]);
    *out = '\0';

    FISdebug(1, "Buffer a transmitir: <%s>",
             TraceBytes(reinterpret_cast<const char*>(port.BufPaquete), true));
}

int WaitAnswer(int handle, char* buffer, int size) {
    if (size < 2) {
        // Not even STX and ETX would fit.
        FISdebug(2, "Out of buffer esperando ETX");
        return -1;
    }
    unsigned sum = 0;
    int stored = 0;
    int room = size;
    // The loop begins with an STX it did not read: the caller must already have taken that byte
    // from the line.
    int c = STX;
    for (;;) {
        buffer[stored++] = static_cast<char>(c);
        if (c == ETX) {
            buffer[stored] = '\0';
            sum += ETX;
            return Verif_CheckSum(handle, sum & 0xFFFF);
        }
        // Keeps two places free for ETX and the NUL. With size 500 the 499th byte may still be
        // ETX, its NUL going to the last place. The NUL is written only once ETX arrives, so on
        // this exit and on a time-out the buffer is not a string.
        if (--room <= 1) {
            FISdebug(2, "Out of buffer esperando ETX");
            return -1;
        }
        sum += static_cast<unsigned>(c);
        c = GetByteTimed(handle);
        if (c < 0) {
            FISdebug(1, "Armando paquete: TIMEOUT");
            return -4;
        }
    }
}

int Verif_CheckSum(int handle, unsigned sum) {
    char digits[5] = {'\0', '\0', '\0', '\0', '\0'};
    bool failed = false;
    for (int i = 0; i < 4; ++i) {
        int c = GetByteTimed(handle);
        if (c < 0) {
            FISdebug(1, "TIMEOUT esperando CheckSum");
            failed = true;
            break;
        }
        // Digits are accepted in either case, although the frames built here use lowercase.
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            FISdebug(2, "Basura esperando CheckSum");
            failed = true;
            break;
        }
        digits[i] = static_cast<char>(c);
    }
    // A time-out and a bad digit both end as -1 here, unlike the -4 that WaitAnswer gives for a
    // time-out before ETX.
    bool ok = !failed && static_cast<unsigned>(xtoi(digits)) == (sum & 0xFFFF);
    FISdebug(1, "Checksum: %s", ok ? "OK" : "FAIL");
    return ok ? 0 : -1;
}

int xtoi(const char* text) {
    // Exactly four digits, as an unsigned 16-bit value.
    return static_cast<uint16_t>(util::xntoi(text, 4));
}

void IncrementPacketNumber(int handle) {
    if (!handleInRange(handle)) return;
    unsigned char& number = Puertos[handle].NroPaquete;
    // From the opening value 0x20 the numbers stay even: 0x22, 0x24 and so on to 0x7E, after which
    // 0x80 goes back to 0x20.
    number = static_cast<unsigned char>(number + 2);
    if (number > 0x7F) number = 0x20;
}

unsigned char PacketNumber(int handle) {
    return handleInRange(handle) ? Puertos[handle].NroPaquete : 0;
}

void SetPacketNumber(int handle, unsigned char number) {
    if (handleInRange(handle)) Puertos[handle].NroPaquete = number;
}
