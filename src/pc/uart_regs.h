// The registers of the PC's 8250/16450/16550 UART, as offsets from the port's I/O base, and the
// meaning of their bits. The driver programs them and the emulation answers them by these names.
#pragma once
#include <cstdint>

namespace uart {

// Register offsets.
inline constexpr uint16_t kRBR = 0;  // receive buffer (read)
inline constexpr uint16_t kTHR = 0;  // transmit holding register (write)
inline constexpr uint16_t kDLL = 0;  // divisor latch, low byte, while LCR_DLAB is set
inline constexpr uint16_t kIER = 1;  // interrupt enable
inline constexpr uint16_t kDLM = 1;  // divisor latch, high byte, while LCR_DLAB is set
inline constexpr uint16_t kIIR = 2;  // interrupt identification (read)
inline constexpr uint16_t kFCR = 2;  // FIFO control (write)
inline constexpr uint16_t kLCR = 3;  // line control
inline constexpr uint16_t kMCR = 4;  // modem control
inline constexpr uint16_t kLSR = 5;  // line status
inline constexpr uint16_t kMSR = 6;  // modem status
inline constexpr uint16_t kSCR = 7;  // scratch

// The UART's reference clock divided by 16: the speed that divisor 1 gives.
inline constexpr long kClockBaud = 115200;

// IER: interrupt sources.
inline constexpr uint8_t IER_RDI = 0x01;   // received data available (and character time-out)
inline constexpr uint8_t IER_THRI = 0x02;  // transmitter holding register empty
inline constexpr uint8_t IER_RLSI = 0x04;  // receiver line status
inline constexpr uint8_t IER_MSI = 0x08;   // modem status
inline constexpr uint8_t IER_ALL = IER_RDI | IER_THRI | IER_RLSI | IER_MSI;

// IIR: the pending interrupt of highest priority in the low four bits.
inline constexpr uint8_t IIR_ID_MASK = 0x0F;
inline constexpr uint8_t IIR_NO_INT = 0x01;    // nothing pending
inline constexpr uint8_t IIR_MSI = 0x00;       // modem status changed
inline constexpr uint8_t IIR_THRI = 0x02;      // transmitter empty
inline constexpr uint8_t IIR_RDI = 0x04;       // received data at the trigger level
inline constexpr uint8_t IIR_RLSI = 0x06;      // receiver line status (an error)
inline constexpr uint8_t IIR_CTI = 0x0C;       // character time-out: data below the trigger level
inline constexpr uint8_t IIR_FIFO_ON = 0xC0;   // both set while the 16550A's FIFO is on
inline constexpr uint8_t IIR_RESERVED = 0x30;  // never set by a UART of the family

// FCR.
inline constexpr uint8_t FCR_ENABLE = 0x01;
inline constexpr uint8_t FCR_CLEAR_RX = 0x02;
inline constexpr uint8_t FCR_CLEAR_TX = 0x04;
inline constexpr uint8_t FCR_DMA = 0x08;
inline constexpr uint8_t FCR_TRIGGER_MASK = 0xC0;
inline constexpr int FCR_TRIGGER_SHIFT = 6;
inline constexpr uint8_t FCR_TRIGGER_1 = 0x00;  // receive trigger levels, in bytes
inline constexpr uint8_t FCR_TRIGGER_4 = 0x40;
inline constexpr uint8_t FCR_TRIGGER_8 = 0x80;
inline constexpr uint8_t FCR_TRIGGER_14 = 0xC0;
// The receive trigger level of each FCR_TRIGGER value, by its two bits.
inline constexpr int kTriggerLevels[4] = {1, 4, 8, 14};

// LCR.
inline constexpr uint8_t LCR_WLEN_MASK = 0x03;  // word length: 5 + this value data bits
inline constexpr uint8_t LCR_WLEN8 = 0x03;
inline constexpr uint8_t LCR_STOP = 0x04;    // two stop bits (1.5 with five data bits)
inline constexpr uint8_t LCR_PARITY = 0x08;  // parity on
inline constexpr uint8_t LCR_EPAR = 0x10;    // even parity
inline constexpr uint8_t LCR_SPAR = 0x20;    // stick parity
inline constexpr uint8_t LCR_SBC = 0x40;     // set break
inline constexpr uint8_t LCR_DLAB = 0x80;    // divisor latch access
inline constexpr uint8_t LCR_FORMAT = 0x3F;  // everything but break and DLAB

// MCR.
inline constexpr uint8_t MCR_DTR = 0x01;
inline constexpr uint8_t MCR_RTS = 0x02;
inline constexpr uint8_t MCR_OUT1 = 0x04;
inline constexpr uint8_t MCR_OUT2 = 0x08;  // on the PC: connects the UART's interrupt to the 8259
inline constexpr uint8_t MCR_LOOP = 0x10;
inline constexpr uint8_t MCR_MASK = 0x1F;  // the bits a UART keeps

// LSR.
inline constexpr uint8_t LSR_DR = 0x01;     // data ready
inline constexpr uint8_t LSR_OE = 0x02;     // overrun error
inline constexpr uint8_t LSR_PE = 0x04;     // parity error
inline constexpr uint8_t LSR_FE = 0x08;     // framing error
inline constexpr uint8_t LSR_BI = 0x10;     // break
inline constexpr uint8_t LSR_THRE = 0x20;   // transmitter holding register empty
inline constexpr uint8_t LSR_TEMT = 0x40;   // transmitter empty
inline constexpr uint8_t LSR_FIFOE = 0x80;  // an error somewhere in the receive FIFO
inline constexpr uint8_t LSR_INT_ANY = LSR_OE | LSR_PE | LSR_FE | LSR_BI;  // the error bits
inline constexpr uint8_t LSR_RX_ANY = LSR_DR | LSR_INT_ANY;  // a character, good or bad

// MSR.
inline constexpr uint8_t MSR_DCTS = 0x01;  // CTS changed
inline constexpr uint8_t MSR_DDSR = 0x02;  // DSR changed
inline constexpr uint8_t MSR_TERI = 0x04;  // trailing edge of RI
inline constexpr uint8_t MSR_DDCD = 0x08;  // DCD changed
inline constexpr uint8_t MSR_CTS = 0x10;
inline constexpr uint8_t MSR_DSR = 0x20;
inline constexpr uint8_t MSR_RI = 0x40;
inline constexpr uint8_t MSR_DCD = 0x80;
inline constexpr uint8_t MSR_ANY_DELTA = MSR_DCTS | MSR_DDSR | MSR_TERI | MSR_DDCD;

}  // namespace uart
