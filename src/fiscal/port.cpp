// Port handles and timed byte I/O: opening and closing COM ports with the library's line
// settings over the serial driver, byte sending and receiving, the 40-tick byte time-out; and
// the questions the programs ask about the line behind a handle (fiscal/port.h).
#include "fiscal/port.h"

#include <cstring>

#include "fiscal/fiscal.h"
#include "pc/hw.h"
#include "pc/lines.h"
#include "rtcom/rtcom.h"
#include "util/os.h"

namespace {

constexpr long kOpenBaud = 9600;
constexpr int kParityNone = 2;  // the driver's code: 0 even, 1 odd, anything else none
constexpr int kStopBits = 1;
constexpr int kDataBits = 8;
constexpr unsigned kDriverBufferSize = 1000;
constexpr int kByteTimeoutTicks = 40;

uint32_t g_timerStart = 0;

bool InRange(int handle) {
    return handle >= 0 && handle < FISCAL_PORTS;
}

// The handle of a COM number, computed without overflow for any int.
int HandleOf(int com) {
    return static_cast<int>(static_cast<long long>(com) - 1);
}

}  // namespace

int ValidHandle(int handle) {
    return InRange(handle) && Puertos[handle].Abierto ? 1 : 0;
}

void StartTimer() {
    g_timerStart = os::TickCount();
}

int GetTimer() {
    return static_cast<uint16_t>(os::TickCount() - g_timerStart);
}

int OpenCommFiscal(int com) {
    FISdebug(2, "OpenComFiscal COM%d.", com);
    return start_comm(com);
}

int start_comm(int com) {
    FISdebug(1, "Open port COM%d...", com);
    int handle = HandleOf(com);
    if (!InRange(handle)) {
        FISdebug(2, "Port erróneo %d", handle);
        return FISCAL_ERROR;
    }
    PUERTO& port = Puertos[handle];
    if (port.Abierto) {
        FISdebug(2, "Intento de abrir port inicializado. Retorno ERROR");
        return FISCAL_PORT_IN_USE;
    }
    int rc = InitPort(handle, kOpenBaud, kParityNone, kStopBits, kDataBits);
    if (rc != 0) {
        FISdebug(1, "InitPort falló (rc %d)", rc);
        return FISCAL_ERROR;
    }
    rc = EnableCOMInterrupt(handle, kDriverBufferSize);
    if (rc != 0) {
        FISdebug(1, "EnableCOMInterrupt falló (rc %d)", rc);
        return rc == -2 ? FISCAL_NO_BUFFERS : FISCAL_ERROR;
    }
    port.Abierto = 1;
    port.NroPaquete = 0x20;
    std::memset(port.BufPaquete, 0, sizeof port.BufPaquete);
    FISdebug(3, "OpenPort OK, PortNumber %d", handle);
    return handle;
}

int CloseCommFiscal(int handle) {
    FISdebug(3, "CloseComFiscal: Cierro %d", handle);
    end_comm(handle);
    return 0;
}

void end_comm(int handle) {
    if (!ValidHandle(handle)) {
        FISdebug(3, "Intento de cerrar puerto no abierto (Handler %d)", handle);
        return;
    }
    FISdebug(2, "Cierro el puerto %d", handle + 1);
    CloseCom(handle);
    Puertos[handle].Abierto = 0;
}

void SetPortIOBase(int com, unsigned base) {
    int handle = HandleOf(com);
    if (InRange(handle)) SetIOBase(handle, base);
}

int SetIRQNumber(int com, int irq) {
    int handle = HandleOf(com);
    if (!InRange(handle)) return -1;  // the driver refuses the same port numbers
    return SetIRQ(handle, irq);
}

namespace {

// Queues one byte for the driver's transmitter; 0, or -1 for a handle that is not open or a
// full transmit buffer.
int QueueByte(int handle, int byte) {
    if (!ValidHandle(handle)) {
        FISdebug(3, "Handler (%d) invalido", handle);
        return -1;
    }
    return WriteChar(handle, byte) >= 0 ? 0 : -1;
}

}  // namespace

int SendByte(int handle, int byte) {
    int rc = QueueByte(handle, byte);
    pc::FlushLines();  // the byte leaves now, even when the program does not wait afterwards
    return rc;
}

int GetByte(int handle, int* byte) {
    if (!ValidHandle(handle)) {
        FISdebug(3, "Handler (%d) invalido", handle);
        return -1;
    }
    int c = 0;
    // Only a clean character is delivered: one that came with a line error or after an
    // overflow of the receive buffer is taken out and dropped.
    if (ReadChar(handle, &c) != 0) return -1;
    if (byte != nullptr) *byte = c;
    return c;
}

int GetByteTimed(int handle) {
    // A byte already received is taken without reading the clock; the 40 ticks start only when
    // there is something to wait for. (A handle that is not open goes straight to the timed loop,
    // which reports it at every look.)
    if (ValidHandle(handle)) {
        int byte = 0;
        if (GetByte(handle, &byte) >= 0) return byte;
    }
    StartTimer();
    while (GetTimer() < kByteTimeoutTicks) {
        int byte = 0;
        if (GetByte(handle, &byte) >= 0) return byte;
        // A dropped character may have more behind it: look again before waiting.
        if (ValidHandle(handle) && SpaceUsedInRXBuffer(handle) > 0) continue;
        // A line that hung up brings nothing more: the wait ends now, naming the device.
        if (ValidHandle(handle) && pc::ComHungUp(handle + 1)) {
            FISdebug(1, "Se cortó la línea %s", pc::ComDevice(handle + 1).c_str());
            return -1;
        }
        pc::WaitForEvent();  // until input arrives or the clock ticks; no processor meanwhile
    }
    return -1;
}

int send_packet(int handle, const char* text) {
    if (text == nullptr) return -1;
    int rc = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (QueueByte(handle, static_cast<unsigned char>(*p)) != 0) {
            rc = -1;  // the rest stays unsent
            break;
        }
    }
    pc::FlushLines();  // what was queued leaves in one piece
    return rc;
}

int SendCommand(int handle, const char* text) {
    if (!ValidHandle(handle)) {
        FISdebug(2, "Error: Handler %d no inicializado", handle);
        return -1;
    }
    if (send_packet(handle, text) != 0) {
        FISdebug(1, "Error mandando paquete");
        return -1;
    }
    return 0;
}

int BufferEmpty(int handle) {
    pc::PollLines();  // what the line delivered so far counts as received
    if (!ValidHandle(handle)) return 1;
    return SpaceUsedInRXBuffer(handle) == 0 ? 1 : 0;
}

int SetBaudRate(int handle, long baud) {
    if (!ValidHandle(handle)) {
        FISdebug(2, "Error: Handler %d no inicializado", handle);
        return -1;
    }
    FISdebug(1, "Cambio velocidad a %ld", baud);
    int rc = InitPort(handle, baud, kParityNone, kStopBits, kDataBits);
    if (rc != 0) {
        FISdebug(1, "Cambio de baudios falló (rc %d)", rc);
        return -1;
    }
    return 0;
}

// ---- Opening a port on its line, again ----

int OpenBoundPort(int com, std::string* why) {
    // The driver reads the firmware's table only once, when it starts: reading it here opens the
    // device bound now (0 when it cannot be).
    int handle = HandleOf(com);
    int rc = InRange(handle) && ReadBiosComBase(handle) != 0 ? OpenCommFiscal(com) : FISCAL_ERROR;
    if (rc < 0 && why != nullptr) *why = pc::ComOpenFailure(com);
    return rc;
}

int ReopenPort(int handle, long baud, bool keepSequence, std::string* why) {
    if (!InRange(handle)) {
        if (why != nullptr) *why = pc::ComOpenFailure(handle + 1);
        return FISCAL_ERROR;
    }
    unsigned char sequence = Puertos[handle].NroPaquete;  // closing leaves it as it is
    if (ValidHandle(handle)) CloseCommFiscal(handle);
    pc::RebindCom(handle + 1);  // a line that hung up stays so until it is bound afresh
    int rc = OpenBoundPort(handle + 1, why);
    if (rc < 0) return rc;
    if (baud != -1) SetBaudRate(handle, baud);
    if (keepSequence) Puertos[handle].NroPaquete = sequence;
    return rc;
}
