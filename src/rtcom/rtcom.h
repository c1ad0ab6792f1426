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

// Driver internals, visible for the hardware-level tests.

// The multiport board: one for the whole driver.
extern int BoardType;                  // 0, 1 or 2
extern uint16_t BoardStatusPort;
extern unsigned char BoardIRQ;
extern IsrRoutine BoardOldVector;      // routine found on the board's line
extern int BoardDescribed;             // 1 once SetCOMBoardTyp has recorded BoardOldVector
extern int FirstBoardPort;             // first port served through the board; 4: none
extern unsigned char BoardPortMap[256];  // board status value -> port, 0xFF none

// Handler entries: 0..3 one port alone, port + 4 the pair the port belongs to.
extern const IsrRoutine PortHandler[8];
extern const unsigned char IRQPartner[4];
extern const unsigned char VectorSlot[4];
extern IsrRoutine SavedVector[4];      // routine found on a line before the driver hooked it
extern int SavedVectorFilled[4];       // a filled slot is never emptied (the routine may be null)
extern int BuffersAllocated[4];

void ServicePort(int port);
void SelectPortHandler(int port);
void ApplyPortHandler(int port, int partner, IsrRoutine saved, IsrRoutine own, IsrRoutine partners,
                      IsrRoutine pair);
void ResumeFlow(int port);

void ComIsr0();
void ComIsr1();
void ComIsr2();
void ComIsr3();
void ComIsrPair02();
void ComIsrPair13();
void BoardIsr0();
void BoardIsr1();
void BoardIsr2();
