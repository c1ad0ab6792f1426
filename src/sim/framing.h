// Frames of the line as the controller sees them: the parser that takes the host's bytes one at a
// time, the builder of answer frames, and a readable form of raw bytes for traces.
//
// A command frame is STX, a sequence number, (ESC in the new framing,) the command text, ETX and
// four hexadecimal checksum digits: the sum of every byte from STX to ETX, modulo 65536.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr size_t kMaxFrame = 1024;  // longer input is noise, not a frame

struct FrameEvent {
    enum Kind {
        None,     // nothing complete yet (or a byte of noise between frames)
        Ack,      // ACK between frames
        Nak,      // NAK between frames
        Command,  // an intact frame: seq, newFraming and text are set
        Damaged,  // a complete frame whose checksum or shape is wrong
        TooLong,  // more than kMaxFrame bytes without ETX: dropped
    };
    Kind kind = None;
    uint8_t seq = 0;
    bool newFraming = false;
    std::string text;  // the command text
    std::string raw;   // the frame's bytes as received, checksum included (Command, Damaged)
};

class FrameParser {
public:
    // newFraming: the family understands ESC after the sequence number.
    explicit FrameParser(bool newFraming) : newFraming_(newFraming) {}
    FrameEvent Take(uint8_t byte);
    // Between STX and the last checksum digit.
    bool InFrame() const { return state_ != State::Idle; }
    // The bytes of an unfinished frame, and dropping it (a silent line ends it).
    std::string Partial() const { return frame_ + sum_; }
    void Drop() { state_ = State::Idle; }

private:
    enum class State { Idle, Text, Sum };
    bool newFraming_;
    State state_ = State::Idle;
    std::string frame_, sum_;
    FrameEvent Finish();
};

// An answer frame: STX, seq, (ESC,) the command code, FS, the printer status and the fiscal status
// as four hexadecimal digits each, FS and each field, ETX, checksum.
std::string BuildAnswerFrame(uint8_t seq, bool newFraming, uint8_t code, uint16_t printerStatus,
                             uint16_t fiscalStatus, const std::vector<std::string>& fields);

// Control bytes by their names ("<STX>"), FS as "|", other unprintable bytes as "<hh>".
std::string Readable(const std::string& bytes);

}  // namespace sim
