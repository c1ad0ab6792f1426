// Internals of the serial port driver, shared by its configuration half (config.cpp) and its
// transfer half (transfer.cpp), and visible to the driver's own tests. Programs include only
// rtcom/rtcom.h.
#pragma once
#include <array>
#include <cstdint>

#include "pc/pic_regs.h"
#include "pc/uart_regs.h"
#include "rtcom/rtcom.h"

// The multiport board: one for the whole driver.
extern int BoardType;  // 0, 1 or 2
extern uint16_t BoardStatusPort;
extern unsigned char BoardIRQ;
extern IsrRoutine BoardOldVector;  // routine found on the board's line
extern int BoardDescribed;         // 1 once SetCOMBoardTyp has recorded BoardOldVector
extern int FirstBoardPort;         // first port served through the board; 4: none
inline constexpr unsigned char NO_BOARD_PORT = 0xFF;
extern std::array<unsigned char, 256>
    BoardPortMap;  // board status value -> port, NO_BOARD_PORT none

// Handler entries: 0..3 one port alone, port + 4 the pair the port belongs to.
extern const IsrRoutine PortHandler[8];
extern const unsigned char IRQPartner[4];
extern const unsigned char VectorSlot[4];
extern IsrRoutine SavedVector[4];  // routine found on a line before the driver hooked it
extern int SavedVectorFilled[4];   // a filled slot is never emptied (the routine may be null)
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

namespace rtcom {

// Flow-control characters of PROTOCOL_XONXOFF.
inline constexpr unsigned char XON = 0x11;
inline constexpr unsigned char XOFF = 0x13;

// COMPORT::FlowCharPending: the flow-control character the transmitter sends next.
inline constexpr int16_t FLOW_NOTHING = 0;
inline constexpr int16_t FLOW_XOFF = 1;
inline constexpr int16_t FLOW_XON = 2;

// COMPORT::FIFOPresent and FIFOTrigger before the first probe or setting.
inline constexpr int16_t FIFO_UNKNOWN = -1;
inline constexpr int FIFO_DEFAULT_LEVEL = 8;  // receive trigger level, bytes
inline constexpr int16_t FIFO_BURST = 16;  // bytes per transmitter-empty interrupt with the FIFO on

// MCR as the driver keeps it on an open port: DTR, RTS, OUT1 and OUT2 (the interrupt output).
inline constexpr uint8_t MCR_OPEN = uart::MCR_DTR | uart::MCR_RTS | uart::MCR_OUT1 | uart::MCR_OUT2;
// The lines that RTS/CTS and DTR/DSR flow control raise and drop.
inline constexpr uint8_t MCR_FLOW = uart::MCR_DTR | uart::MCR_RTS;
// IER with every source but the transmitter's: written before IER_ALL to restart transmission.
inline constexpr uint8_t IER_ALL_BUT_THRI = uart::IER_ALL & ~uart::IER_THRI;

// The MSR line that lets the peer's data through under a hardware protocol.
inline constexpr uint8_t PeerReadyLine(int protocol) {
    return protocol == PROTOCOL_RTSCTS ? uart::MSR_CTS : uart::MSR_DSR;
}

}  // namespace rtcom
