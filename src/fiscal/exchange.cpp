// The command exchange: send a framed command, wait for its ACK, receive the answer, acknowledge
// it, match its sequence number, and hand back the status words and the answer text. Also the
// library-wide settings and the search for the controller's line speed.
//
// The contract of the keep-alive handler (it may throw) is told at KEEPALIVEHANDLER in fiscal.h.
#include "fiscal/fiscal.h"
#include "fiscal/packet_limits.h"
#include "fiscal/packet_trace.h"
#include "util/baud.h"

#include <cstring>

int16_t CommandRetries = 3;
int16_t New_Protocol = 0;
KEEPALIVEHANDLER KeepAliveHandler = nullptr;
// The speed search tries the shared table's speeds, slowest first.
static_assert(baud::kControllerSpeedCount == 8);
constexpr long BaudTbl[8] = {baud::kControllerSpeeds[0], baud::kControllerSpeeds[1],
                             baud::kControllerSpeeds[2], baud::kControllerSpeeds[3],
                             baud::kControllerSpeeds[4], baud::kControllerSpeeds[5],
                             baud::kControllerSpeeds[6], baud::kControllerSpeeds[7]};
int16_t NroPaqEnviado = 0;
int16_t NroPaqRecibido = 0;

namespace {

// More than this many stray bytes end a wait.
constexpr int kMaxGarbage = 501;

int lastCause = FISCAL_CAUSE_NONE;
bool lastWaitGarbage = false;  // the last GetAck/GetAnswer failure was stray traffic

int Fail(int cause) {
    lastCause = cause;
    return FISCAL_EXCHANGE_FAILED;
}

// A wait that ended without what it waited for: stray traffic, or else the given cause.
int WaitCause(int otherwise) {
    return lastWaitGarbage ? FISCAL_CAUSE_BUSY : otherwise;
}

// An answer frame that arrives while the ACK of a command is awaited.
char ackScratch[FISCAL_BUFSIZE];

// Answers to the probes of the speed search.
char searchAnswer[FISCAL_BUFSIZE];

void keepAlive(int code, int handle) {
    if (KeepAliveHandler) KeepAliveHandler(code, handle);
    FISdebug(1, "%s", code == DC2 ? "DC2" : "DC4");
}

// Takes the results out of an accepted answer frame in BufRespuesta. Positions that the frame
// does not reach (it ends earlier) give 0 and an empty text; nothing after ETX is read.
void fillOutputs(const unsigned char* frame, bool withEsc, uint16_t* fiscalStatus,
                 uint16_t* printerStatus, char* answer) {
    const void* found = std::memchr(frame + 1, ETX, FISCAL_BUFSIZE - 1);
    size_t etx = found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - frame) : 1;
    size_t text = withEsc ? 5 : 4;  // first PrinterStatus digit
    size_t fiscal = text + 5;       // first FiscalStatus digit

    if (printerStatus)
        *printerStatus =
            text + 4 <= etx
                ? static_cast<uint16_t>(xtoi(reinterpret_cast<const char*>(frame + text)))
                : 0;
    if (fiscalStatus)
        *fiscalStatus =
            fiscal + 4 <= etx
                ? static_cast<uint16_t>(xtoi(reinterpret_cast<const char*>(frame + fiscal)))
                : 0;
    if (answer) {
        size_t length = etx > text ? etx - text : 0;
        std::memcpy(answer, frame + text, length);
        answer[length] = '\0';
    }
}

// Restores CommandRetries however the speed search is left.
struct RetriesGuard {
    int16_t saved;
    ~RetriesGuard() { CommandRetries = saved; }
};

}  // namespace

int UltimaCausaFiscal() {
    return lastCause;
}

int GetAck(int handle) {
    int garbage = 0;
    lastWaitGarbage = false;
    for (;;) {
        int c = GetByteTimed(handle);
        if (c < 0) {
            FISdebug(1, "Getting ACK: TIMEOUT");
            return -1;
        }
        switch (c) {
        case STX:
            FISdebug(2, "Esperando ACK recibo STX. A esperar respuesta:");
            if (WaitAnswer(handle, ackScratch, FISCAL_BUFSIZE - 1) == 0) {
                FISdebug(2, "ACK a respuesta");
                SendByte(handle, ACK);
            } else {
                FISdebug(2, "NAK a respuesta");
                SendByte(handle, NAK);
            }
            break;
        case ACK:
        case NAK: FISdebug(1, "Recibo %s", c == ACK ? "ACK" : "NAK"); return c;
        case DC2:
        case DC4: keepAlive(c, handle); break;
        default:
            if (++garbage > kMaxGarbage) {
                FISdebug(2, "Demasiada basura esperando ACK");
                lastWaitGarbage = true;
                return -1;
            }
        }
    }
}

int GetAnswer(int handle, char* buffer, int size) {
    int garbage = 0;
    lastWaitGarbage = false;
    for (;;) {
        int c = GetByteTimed(handle);
        if (c < 0) {
            FISdebug(1, "TIMEOUT esperando STX");
            return -4;
        }
        if (c == STX) return WaitAnswer(handle, buffer, size);
        if (c == DC2 || c == DC4) {
            keepAlive(c, handle);
        } else if (++garbage > kMaxGarbage) {
            FISdebug(2, "Demasiada basura esperando STX");
            lastWaitGarbage = true;
            return -1;
        }
    }
}

int MandaPaqueteFiscal(int handle, const char* command, uint16_t* fiscalStatus,
                       uint16_t* printerStatus, char* answer) {
    if (handle < 0 || handle >= FISCAL_PORTS) {
        FISdebug(2, "MandaPaqueteFiscal: handler %d fuera de rango (0 a %d)", handle,
                 FISCAL_PORTS - 1);
        return Fail(FISCAL_CAUSE_PORT);
    }
    if (command == nullptr) {
        FISdebug(1, "MandaPaqueteFiscal: comando nulo");
        return Fail(FISCAL_CAUSE_TOO_LONG);
    }
    if (!CommandFits(command)) return Fail(FISCAL_CAUSE_TOO_LONG);
    lastCause = FISCAL_CAUSE_NONE;

    const int attempts = CommandRetries == 1 ? 1 : 3;
    const bool withEsc = New_Protocol != 0;
    FISdebug(2, "MandaPaqueteFiscal : CommandRetries %d, New_Protocol %d", CommandRetries,
             New_Protocol);
    ArmaPaqueteFiscal(handle, command);

    PUERTO& port = Puertos[handle];
    char* const frame = reinterpret_cast<char*>(port.BufPaquete);
    char* const received = reinterpret_cast<char*>(port.BufRespuesta);

    int answerCause = FISCAL_CAUSE_NO_ANSWER;
    for (int pass = 0;; ++pass) {
        if (pass >= CommandRetries) {
            FISdebug(2, "MandaPaqueteFiscal retorna ERROR");
            return Fail(answerCause);
        }

        // Answers left over from an earlier exchange are acknowledged and dropped.
        FISdebug(3, "Testeando BufferEmpty()... ");
        if (BufferEmpty(handle) == 0) {
            FISdebug(2, "ACKeando respuestas perdidas...");
            while (GetAnswer(handle, received, FISCAL_BUFSIZE) == 0) SendByte(handle, ACK);
        }

        // Send the frame until the controller acknowledges it.
        int attempt = 0;
        int ackCause = FISCAL_CAUSE_NO_ACK;
        for (;;) {
            if (attempt >= attempts) {
                FISdebug(1, "Demasiados reintentos esperando el ACK. Retorna ERROR.");
                return Fail(ackCause);
            }
            FISdebug(1, "Envio el comando: %s", TraceBytes(frame, true));
            if (SendCommand(handle, frame) != 0) {
                FISdebug(2, "Error enviando el comando");
                ackCause = FISCAL_CAUSE_PORT;
                ++attempt;
                continue;
            }
            FISdebug(2, "Espero el ACK");
            int reply = GetAck(handle);
            if (reply == ACK) {
                FISdebug(1, "ACK a comando");
                break;
            }
            FISdebug(1, "%s esperando ACK", reply == NAK ? "NAK" : "TIMEOUT");
            ackCause = reply == NAK ? FISCAL_CAUSE_NAK : WaitCause(FISCAL_CAUSE_NO_ACK);
            ++attempt;
        }

        // Wait for the matching answer.
        for (attempt = 0; attempt < attempts;) {
            FISdebug(3, "A esperar la respuesta");
            int rc = GetAnswer(handle, received, FISCAL_BUFSIZE);
            answerCause = WaitCause(FISCAL_CAUSE_NO_ANSWER);
            if (rc == -4) {
                FISdebug(2, "TIMEOUT recibiendo la respuesta");
                break;
            }
            if (rc != 0) {
                FISdebug(2, "Mando NAK a la respuesta");
                SendByte(handle, NAK);
                ++attempt;
                continue;
            }
            FISdebug(1, "Vino la respuesta <%s>; Mando ACK", TraceBytes(received, true));
            if (SendByte(handle, ACK) != 0) {
                FISdebug(2, "Error enviando ACK a la respuesta");
                ++attempt;
                continue;
            }

            const unsigned char* reply = port.BufRespuesta;
            NroPaqRecibido = reply[1];
            NroPaqEnviado = port.NroPaquete;
            if (NroPaqEnviado != NroPaqRecibido) {
                // The numbers in decimal, as this line has always given them (the frames in
                // the trace show theirs as [20h]): logs are compared across versions.
                FISdebug(2, "Error Nro Paq Espero %d, vino %d", NroPaqEnviado, NroPaqRecibido);
                ++attempt;
                continue;
            }

            IncrementPacketNumber(handle);
            fillOutputs(reply, withEsc, fiscalStatus, printerStatus, answer);
            // The command code is read only when the frame reaches it.
            size_t codeAt = withEsc ? 3 : 2;
            const void* etx = std::memchr(reply + 1, ETX, FISCAL_BUFSIZE - 1);
            size_t etxAt =
                etx ? static_cast<size_t>(static_cast<const unsigned char*>(etx) - reply) : 1;
            unsigned code = codeAt < etxAt ? reply[codeAt] : 0;
            FISdebug(2, "Comando = %X", code);
            return code == 0xA1 ? FISCAL_PRINTER_STATUS : FISCAL_OK;
        }

        FISdebug(2, "ReEnvio comando ...");
    }
}

int ObtenerStatusImpresor(int handle, uint16_t* fiscalStatus, uint16_t* printerStatus,
                          char* answer) {
    static const char printerStatusRequest[] = {'\xA1', '\0'};
    return MandaPaqueteFiscal(handle, printerStatusRequest, fiscalStatus, printerStatus, answer);
}

void ObtenerNumeroDePaquetes(int* sent, int* received) {
    if (sent) *sent = NroPaqEnviado;
    if (received) *received = NroPaqRecibido;
}

int SetCommandRetries(int count) {
    int previous = CommandRetries;
    CommandRetries = static_cast<int16_t>(count);
    return previous;
}

int SetNewProtocol(int flag) {
    New_Protocol = static_cast<int16_t>(flag);
    return New_Protocol;
}

void SetKeepAliveHandler(KEEPALIVEHANDLER handler) {
    KeepAliveHandler = handler;
}

int SetBaudios(int handle, long baud) {
    return SetBaudRate(handle, baud);
}

int SearchPrn(int handle, long* baud) {
    FISdebug(2, "Buscando Controlador Fiscal ");
    long found = 0;
    {
        RetriesGuard guard{CommandRetries};
        CommandRetries = 1;
        for (long speed : BaudTbl) {
            SetBaudRate(handle, speed);
            if (MandaPaqueteFiscal(handle, "*", nullptr, nullptr, searchAnswer) == FISCAL_OK) {
                found = speed;
                break;
            }
        }
    }
    if (found == 0) {
        FISdebug(2, "El controlador fiscal NO fue encontrado !");
        return -1;
    }
    if (baud) *baud = found;
    FISdebug(2, "Controlador fiscal detectado a %ld baudios", found);
    return 0;
}
