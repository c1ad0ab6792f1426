// The interrupt-driven serial port driver, written against the hardware operations of pc/hw.h.
// Ports 0..3 are COM1..COM4.
#pragma once
#include <cstdint>
#include "pc/hw.h"
#include "rtcom/buffer.h"

struct COMPORT {
    RINGBUF* RXBuffer;
    RINGBUF* TXBuffer;
    uint16_t IOBase;
    uint16_t LowWater;
    uint16_t HighWater;
    int16_t TXBurst;
    int16_t LastPut;
    int16_t IntEnabled;
    int16_t RXFlowControl;
    int16_t TXEnabled;
    int16_t RXFlowing;
    int16_t TXIdle;
    int16_t FIFOPresent;
    int16_t FIFOTrigger;
    int16_t Protocol;
    int16_t FlowCharPending;
    int16_t Initialized;
};

// InitPort's parity codes.
inline constexpr int PARITY_EVEN = 0;
inline constexpr int PARITY_ODD = 1;
inline constexpr int PARITY_NONE = 2;  // and any other code

// SetProtocol's flow-control protocols.
inline constexpr int PROTOCOL_NONE = 0;
inline constexpr int PROTOCOL_XONXOFF = 1;
inline constexpr int PROTOCOL_RTSCTS = 2;
inline constexpr int PROTOCOL_DTRDSR = 3;

// ModemControl's operations on the MCR bits given.
inline constexpr int MODEM_CLEAR = 0;
inline constexpr int MODEM_SET = 1;

// Status bits of a receive entry: the error word that ReadChar returns and COMError explains.
inline constexpr uint16_t RXERR_OVERRUN = 0x0200;  // LSR's OE, PE, FE and BI, a byte up
inline constexpr uint16_t RXERR_PARITY = 0x0400;
inline constexpr uint16_t RXERR_FRAMING = 0x0800;
inline constexpr uint16_t RXERR_BREAK = 0x1000;
inline constexpr uint16_t RXERR_OVERFLOW =
    0x8000;  // characters before this one were lost: buffer full

extern COMPORT PortTable[4];
extern unsigned char PortIRQ[4];
extern int DriverInitialized;

// Configuration and polled access.
void RTComInit();
int InitPort(int port, long baud, int parity, int stopbits, int databits);
int HasFIFO(int port);
int EnableFIFO(int port, int level);
void SetIOBase(int port, unsigned base);
int SetIRQ(int port, int irq);
int SetCOMBoardTyp(int type, unsigned address, int irq, int firstport);
void SetProtocol(int port, int protocol, int rxflow);
int PortInstalled(int port);
int LineStatus(int port);
int ModemStatus(int port);
int ModemControl(int port, int operation, int bits);
uint16_t ReceiveCharPolled(int port);
void SendCharPolled(int port, int character);
const char* COMError(uint16_t word);
void DisableIRQ(unsigned irq);
void EnableIRQ(unsigned irq);
void SetIRQHandler(unsigned irq, IsrRoutine handler);
IsrRoutine GetIRQHandler(unsigned irq);

// Interrupt-driven transfer.
int AllocateCOMBuffers(int port, unsigned rxsize, unsigned txsize);
int EnableCOMInterrupt(int port, unsigned size);
void DisableCOMInterrupt(int port);
int ReadChar(int port, int* character);
int WriteChar(int port, int character);
unsigned SpaceUsedInRXBuffer(int port);
void CloseCom(int port);
void RTComExit();
