// Building a command from a row of the command table and the operator's fields, sending it
// (or recording it) and showing the result; repeating the last command.
#include "kolta/kolta.h"

#include "fiscal/fiscal.h"
#include "fiscal/packet_limits.h"
#include "fiscal/port.h"
#include "portsel/portsel.h"
#include "util/os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

char CommandBuff[512];
const char* UltimoComando = nullptr;
unsigned char UltimoCodOper = 0;
const char* UltimaDescripcion = "";
const LABELLIST* UltimoFormatoRespuestas = nullptr;
unsigned char PendingCodOper = 0;
const char* PendingDescripcion = "";

char FiscalAnswer[500];
uint16_t FiscalStatus = 0, PrinterStatus = 0;

namespace {

// The longest command one frame can carry with the framing in force (492, 491 with ESC): a
// form stops taking keys there, since the library could not send more.
size_t MaxCommand() {
    size_t frame = static_cast<size_t>(MaxCommandLength());
    return frame < sizeof CommandBuff - 1 ? frame : sizeof CommandBuff - 1;
}

// Set when the line hung up: the next command opens the same device again first.
bool PortLost = false;

// Before a command: a line that hung up is opened again (the device may be back). False, said
// on screen, while it cannot be.
bool ReopenIfLost() {
    if (CommHandler < 0) return true;
    if (PortGone(CommHandler, nullptr)) PortLost = true;
    if (!PortLost) return true;
    // A new start for the controller: the sequence number of a fresh opening.
    std::string why;
    if (ReopenPort(CommHandler, BaudRate, /*keepSequence=*/false, &why) != CommHandler) {
        ShowLine("El dispositivo sigue sin estar disponible: %s\n", why.c_str());
        return false;
    }
    PortLost = false;
    ShowLine("Dispositivo %s disponible nuevamente\n", PortDevice(CommHandler).c_str());
    return true;
}

}  // namespace

std::string FailureCause(const char* command) {
    char text[300];
    std::string gone = PortGoneText(CommHandler + 1);
    switch (UltimaCausaFiscal()) {
    case FISCAL_CAUSE_TOO_LONG:
        std::snprintf(text, sizeof text,
                      "El comando tiene %d bytes y un paquete lleva %d como máximo: no se envió.",
                      command ? static_cast<int>(std::strlen(command)) : 0, MaxCommandLength());
        return text;
    case FISCAL_CAUSE_BUSY:
        return "La línea está ocupada: llegan datos que no son del controlador. Revise que ningún "
               "otro "
               "equipo o programa use " +
               PortLabel() + ".";
    case FISCAL_CAUSE_NAK:
        std::snprintf(text, sizeof text,
                      "El controlador rechaza los paquetes (NAK): revise la velocidad (%ld "
                      "baudios) y el protocolo.",
                      BaudRate);
        return text;
    case FISCAL_CAUSE_PORT:
        if (!gone.empty()) return gone;
        return "No se pudo escribir en " + PortLabel() + ".";
    case FISCAL_CAUSE_NO_ANSWER:
        if (!gone.empty()) return gone;
        return "El controlador recibió el comando pero no respondió a tiempo: revise que esté "
               "encendido y con papel.";
    default:
        if (!gone.empty()) return gone;
        std::snprintf(text, sizeof text,
                      "Sin respuesta (ACK) en %s: revise el cable, la velocidad (%ld baudios) y "
                      "que el controlador esté encendido.",
                      PortLabel().c_str(), BaudRate);
        return text;
    }
}

unsigned char Intercept(const COMMANDSET* row) {
    unsigned char code = row->CodOper;
    if (code == 0x48 && IsVexoFamily()) {
        ClearScreen();
        int len;
        char* answer = Ask("Desea abrir el documento en SLIP? (s/n) :", &len);
        if (answer[0] == 's') code = 0x47;
    }
    return code;
}

void BuildCommand(unsigned char oper, const Formatos* form, const char* extraInfo, char* out) {
    const size_t maxCommand = MaxCommand();
    std::memset(out, 0, sizeof CommandBuff);
    out[0] = static_cast<char>(oper);
    size_t n = 1;
    size_t suffix = extraInfo ? std::strlen(extraInfo) : 0;
    if (form) {
        out[n++] = FS;
        for (const Formatos* f = form; f->Msg; ++f) {
            if (f->Msg[0]) {
                // Room for this field: what is left once the separators still to come and the
                // suffix are kept free. A full field refuses further keys.
                size_t later = 0;
                for (const Formatos* g = f + 1; g->Msg; ++g) ++later;
                size_t used = n + later + suffix;
                size_t room = used < maxCommand ? maxCommand - used : 0;
                int len;
                char full[160];
                if (room < sizeof Buffer - 1)
                    std::snprintf(full, sizeof full,
                                  "El comando llegó a %d bytes, lo más que entra en un paquete: no "
                                  "se aceptan más caracteres.",
                                  static_cast<int>(maxCommand));
                else
                    std::snprintf(full, sizeof full,
                                  "Campo lleno (%d caracteres): no se aceptan más.",
                                  static_cast<int>(sizeof Buffer - 1));
                char* typed = AskLimited(f->Msg, &len, static_cast<int>(room), full);
                char field[sizeof CommandBuff];
                if (f->Format)
                    std::snprintf(field, sizeof field, f->Format, typed);
                else
                    std::snprintf(field, sizeof field, "%s", typed);
                size_t flen = std::strlen(field);
                if (flen > room) flen = room;
                std::memcpy(out + n, field, flen);
                n += flen;
            }
            if (f[1].Msg) out[n++] = FS;
        }
    }
    if (extraInfo && n + suffix <= maxCommand) {
        std::memcpy(out + n, extraInfo, suffix);
        n += suffix;
    }
    out[n] = '\0';
}

int MakeCommand(unsigned char oper, const Formatos* form, const char* extraInfo,
                const LABELLIST* respuestas) {
    char work[sizeof CommandBuff];
    BuildCommand(oper, form, extraInfo, work);
    // Complete: the command becomes the last one, text and header together.
    std::memcpy(CommandBuff, work, sizeof CommandBuff);
    UltimoComando = CommandBuff;
    UltimoFormatoRespuestas = respuestas;
    UltimoCodOper = PendingCodOper;
    UltimaDescripcion = PendingDescripcion;
    return SendFiscalCommand(CommandBuff, respuestas);
}

int SendFiscalCommand(const char* command, const LABELLIST* respuestas) {
    if (Programming) {
        ShowLine("Programming Sequence\n");
        if (WriteSequenceLine(command) < 0) {
            ShowLine("Error grabando la secuencia: %s\n", std::strerror(errno));
            WaitKey("\nPresione una tecla para continuar...");
        }
        return 0;
    }
    ShowLine("Comando  : [%s]\n", Scr(command).c_str());
    if (!ReopenIfLost()) {
        WaitKey("\nPresione una tecla para continuar...");
        return FISCAL_EXCHANGE_FAILED;
    }
    uint32_t started = os::TickCount();
    int rc = MandaPaqueteFiscal(CommHandler, command, &FiscalStatus, &PrinterStatus, FiscalAnswer);
    if (rc == FISCAL_PRINTER_STATUS) {
        if (static_cast<unsigned char>(command[0]) != 0xA1) {
            do {
                ShowLine("\nPresione una tecla para enviar STATUS de IMPRESOR ..");
                int key = Getch();
                if (key == 27) return FISCAL_PRINTER_STATUS;
                if (key == 0) Getch();
                rc =
                    ObtenerStatusImpresor(CommHandler, &FiscalStatus, &PrinterStatus, FiscalAnswer);
            } while (rc == FISCAL_PRINTER_STATUS);
            ShowLine("\n");
        }
    } else if (rc != 0) {
        if (KeepAliveCounter) ShowLine("\n");
        ShowLine("Error de comunicación con el impresor !\n");
        ShowLine("%s\n", FailureCause(command).c_str());
        if (PortGone(CommHandler, nullptr)) {
            PortLost = true;
            ShowLine("Se intentará abrir %s de nuevo con el próximo comando.\n",
                     PortDevice(CommHandler).c_str());
        } else if (PortSilent(CommHandler, started, nullptr)) {
            // A network line that brought nothing at all during the exchange: a device server
            // that lost power, or a NAT that forgot the connection, leaves it open and silent.
            // Taken for lost, like a line that hung up.
            PortLost = true;
            ShowLine("No llegó nada por la conexión: se abrirá %s de nuevo con el próximo "
                     "comando.\n",
                     PortDevice(CommHandler).c_str());
        }
        WaitKey("\nPresione una tecla para continuar...");
        return rc;
    }

    if (KeepAliveCounter) ShowLine("\n");
    ShowLine("Respuesta: [%s]\n\n", Scr(FiscalAnswer).c_str());
    if (Playing) return rc;
    int sent = 0, received = 0;
    ObtenerNumeroDePaquetes(&sent, &received);
    ShowLine("Nro. de Paquete Enviado:  %02Xh\n", sent);
    ShowLine("Nro. de Paquete Recibido: %02Xh\n\n", received);
    CheckFiscalStatus(FiscalStatus);
    CheckPrinterStatus(PrinterStatus);
    if (respuestas) {
        ShowLine(
            "\nPresione 'D' para ver el detalle de las respuestas.\nOtra tecla para continuar...");
        int key = WaitKey(nullptr);
        if (key == 'D' || key == 'd')
            VerRespuesta(static_cast<unsigned char>(command[0]), FiscalAnswer, respuestas);
    } else {
        WaitKey("\nPresione una tecla para continuar...");
    }
    return rc;
}

void SendLastCommand() {
    if (!UltimoComando) return;
    CommandHeader(UltimaDescripcion, UltimoCodOper);
    ShowLine("Ultimo Comando : [%s]\n", Scr(UltimoComando).c_str());
    int len;
    char* answer =
        Ask("\nIngrese Numero de repeticiones o presione <enter> \npara ejecutar 1 vez : ", &len);
    long count = len == 0 ? 1 : LeadingDecimal(answer);
    CommandHeader(UltimaDescripcion, UltimoCodOper);
    if (count > 1) Playing = 1;
    for (long i = 0; i < count; ++i)
        if (SendFiscalCommand(CommandBuff, UltimoFormatoRespuestas) < 0) break;
    if (count > 1) {
        Playing = 0;
        WaitKey("\nPresione una tecla para continuar...");
    }
}
