// A hostile controller in place of the port layer, for the fuzz targets. The fiscal library's
// frame and exchange code reach the line only through GetByteTimed, SendCommand, SendByte,
// BufferEmpty and SetBaudRate (and the Puertos table); these are defined here, so every byte the
// library reads comes from the fuzzer's input. Nothing waits: a byte that is not there is a
// 40-tick time-out at once, counted on a virtual clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fuzzline {

enum class Mode {
    Stream,     // every byte of the input, in order, whatever the library sends
    Answering,  // each command frame sent is answered by the next reply (see SetReplies)
};

// Stream mode: the bytes the controller sends, then silence for ever.
void SetStream(const uint8_t* data, size_t size);

// Answering mode. A frame that a controller would find damaged (its first ETX not followed by
// the checksum of the bytes up to it) draws NAK. Each reply answers one intact command frame:
//  - a reply starting with 0x01 is sent as it stands, less that byte (noise, damaged or foreign
//    frames, lone ACK/NAK/DC2/DC4);
//  - any other reply is the body of an answer (what follows the command code up to ETX): it goes
//    out as ACK and an intact frame with the command's own sequence number and code.
// When the replies are used up every command draws ACK and a good, empty answer, so that the
// programs' "send until answered" loops end.
void SetReplies(std::vector<std::string> replies);

// Cuts data at NUL bytes: the first part, then the rest as replies.
std::string SplitInput(const uint8_t* data, size_t size, std::vector<std::string>* replies);

// Port 0 opened, sequence number 0x20; clock and counters back to zero.
void Reset(Mode mode);

uint32_t Ticks();
size_t FramesSent();

// The frame of an answer: STX, number, [ESC], code, body, ETX, four checksum digits.
std::string AnswerFrame(unsigned char number, unsigned char code, const std::string& body,
                        bool esc);

}  // namespace fuzzline
