// A scripted controller on the other end of the line, in virtual time. It stands in for the port
// layer (GetByteTimed, SendCommand, SendByte, BufferEmpty, SetBaudRate) and for the program's
// FISdebug, and records every byte the library sends and every message it logs.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::string;  // raw bytes, 0..255 as unsigned char

struct Peer {
    // A byte the controller sends after `delay` ticks of quiet; byte -1 is pure quiet.
    struct Incoming {
        int byte;
        long delay;
    };
    // Called with the frame each time the library sends a command frame.
    using Reaction = std::function<void(const Bytes& frame)>;

    std::deque<Incoming> rx;
    std::deque<Reaction> onFrame;  // one per frame sent; none left: the controller says nothing
    Bytes wire;                    // every byte sent by the library, in order
    std::vector<Bytes> frames;     // every frame passed to SendCommand
    std::vector<std::pair<int, std::string>> log;
    long ticks = 0;            // virtual clock, advanced only by waits
    long baud = 9600;          // line speed set on the port
    long controllerBaud = 0;   // 0: the controller hears at any speed
    std::vector<long> speeds;  // every speed set
    int sendByteFailures = 0;  // the next n SendByte calls fail

    void send(const Bytes& bytes, long delay = 0);  // queue bytes from the controller
    void quiet(long ticks);                         // then this much silence

    // Log texts at a level (0: any level), in order.
    std::vector<std::string> messages(int level = 0) const;
    int count(const std::string& text) const;
};

extern Peer peer;

void ResetPeer();

// The usual body of an answer: FS, printer status, FS, fiscal status, then extra fields.
Bytes Body(const char* printer = "0000", const char* fiscal = "0000", const Bytes& extra = "");

// Reactions: ACK then an answer to the frame sent with its own number (or a forced one).
Peer::Reaction AckAndAnswer(unsigned char code, const Bytes& body = Body());
Peer::Reaction Reply(const Bytes& bytes);
Peer::Reaction Silence();

// Hex dump, for readable failures.
std::string Hex(const Bytes& bytes);
