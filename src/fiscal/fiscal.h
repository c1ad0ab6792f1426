// The fiscal protocol library: frames (packet.cpp), the command exchange (exchange.cpp) and the
// port layer with its port handles and timed byte input (port.cpp).
#pragma once
#include <cstdint>

// Control bytes of the line protocol.
inline constexpr int STX = 0x02;
inline constexpr int ETX = 0x03;
inline constexpr int ACK = 0x06;
inline constexpr int NAK = 0x15;
inline constexpr int DC2 = 0x12;
inline constexpr int DC4 = 0x14;
inline constexpr int ESC = 0x1B;
inline constexpr int FS = 0x1C;

inline constexpr int FISCAL_PORTS = 4;
inline constexpr int FISCAL_BUFSIZE = 500;  // BufPaquete, BufRespuesta, callers' answer buffers

// Result codes.
inline constexpr int FISCAL_OK = 0;
inline constexpr int FISCAL_ERROR = -1;
inline constexpr int FISCAL_EXCHANGE_FAILED = -4;
inline constexpr int FISCAL_PORT_IN_USE = -5;
inline constexpr int FISCAL_NO_BUFFERS = -6;
inline constexpr int FISCAL_PRINTER_STATUS = -9;

// One entry per port handle (0..3), zero at program start.
struct PUERTO {
    unsigned char BufPaquete[FISCAL_BUFSIZE];    // outgoing frame, NUL-terminated
    unsigned char BufRespuesta[FISCAL_BUFSIZE];  // last answer frame received
    unsigned char NroPaquete;                    // sequence number, 0x20 after opening
    int16_t Abierto;                             // nonzero while the handle is open
};
extern PUERTO Puertos[FISCAL_PORTS];

// Called for every DC2 or DC4 (code) that arrives on the port (handle) while the library waits.
// It may leave the wait by throwing: the library is then as it was before the command (nothing
// outlives a call but the settings, the numbers of the last acknowledged answer and the port's
// sequence number, which moves only once a matching answer has been taken; SearchPrn puts its
// CommandRetries back on the way out as well).
using KEEPALIVEHANDLER = void (*)(int code, int handle);

// Why the last MandaPaqueteFiscal failed, for the operator's message (FISCAL_OK after success).
enum FiscalCause {
    FISCAL_CAUSE_NONE = 0,
    FISCAL_CAUSE_NO_ACK,     // the command was never acknowledged: nothing answered in time
    FISCAL_CAUSE_NAK,        // the controller kept refusing the frame
    FISCAL_CAUSE_NO_ANSWER,  // acknowledged, but no (matching) answer came
    FISCAL_CAUSE_TOO_LONG,   // the command does not fit one frame; nothing was sent
    FISCAL_CAUSE_PORT,       // the port could not be written (closed, or its device gone)
    FISCAL_CAUSE_BUSY,       // the line carried other traffic than the protocol's
};
int UltimaCausaFiscal();

// Library-wide settings and results of the exchange.
extern int16_t CommandRetries;  // 3
extern int16_t New_Protocol;    // 0; nonzero: ESC after the sequence number
extern KEEPALIVEHANDLER KeepAliveHandler;
extern const long BaudTbl[8];  // 1200 ... 115200
extern int16_t NroPaqEnviado;
extern int16_t NroPaqRecibido;

// Frames.
void ArmaPaqueteFiscal(int handle, const char* text);
int WaitAnswer(int handle, char* buffer, int size);
int Verif_CheckSum(int handle, unsigned sum);
int xtoi(const char* text);
void IncrementPacketNumber(int handle);

// Exchange. fiscalStatus, printerStatus and answer may be null.
int MandaPaqueteFiscal(int handle, const char* command, uint16_t* fiscalStatus,
                       uint16_t* printerStatus, char* answer);
int ObtenerStatusImpresor(int handle, uint16_t* fiscalStatus, uint16_t* printerStatus,
                          char* answer);
void ObtenerNumeroDePaquetes(int* sent, int* received);
int SetCommandRetries(int count);
int SetNewProtocol(int flag);
void SetKeepAliveHandler(KEEPALIVEHANDLER handler);
int SetBaudios(int handle, long baud);
int SearchPrn(int handle, long* baud);
int GetAck(int handle);
int GetAnswer(int handle, char* buffer, int size);

// Port layer. The frame and exchange code calls only GetByteTimed, SendCommand, SendByte,
// BufferEmpty and SetBaudRate of these, and the Puertos table.
int OpenCommFiscal(int com);
int start_comm(int com);
int CloseCommFiscal(int handle);
void end_comm(int handle);
void SetPortIOBase(int com, unsigned base);
int SetIRQNumber(int com, int irq);
int SendByte(int handle, int byte);
int GetByte(int handle, int* byte);
int GetByteTimed(int handle);
int send_packet(int handle, const char* text);
int SendCommand(int handle, const char* text);
int BufferEmpty(int handle);
int SetBaudRate(int handle, long baud);
int ValidHandle(int handle);
void StartTimer();
int GetTimer();

// The logging hook: defined by each program (and by the tests), called by the library.
// level 1 main events, 2 steps and protocol errors, 3 finest detail.
void FISdebug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
