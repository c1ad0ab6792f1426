/*
 * Splits the incoming byte stream into frames and builds the frames sent back. FrameParser::Take
 * is fed one byte at a time and moves from Idle to Text at STX and to Sum at ETX; Finish then
 * checks the collected frame and returns either a command or a damaged frame. frame_ and sum_ hold
 * the frame between calls. BuildAnswerFrame uses the same layout and the same Checksum, which
 * covers STX to ETX inclusive.
 */
#include "sim/framing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/codes.h"
#include "sim/fields.h"

namespace sim {

namespace {

// Bytes are added as unsigned char, so those from 0x80 up count as positive; the sum is kept to 16
// bits, the four digits sent.
unsigned Checksum(const std::string& bytes) {
    unsigned sum = 0;
    for (unsigned char c : bytes) sum += c;
    return sum & 0xFFFF;
}

}  // namespace

FrameEvent FrameParser::Take(uint8_t b) {
    FrameEvent e;
    switch (state_) {
    case State::Idle:
        if (b == kSTX) {
            state_ = State::Text;
            // STX is stored too, since the checksum includes it.
            frame_.assign(1, static_cast<char>(b));
            sum_.clear();
        } else if (b == kACK) {
            e.kind = FrameEvent::Ack;
        } else if (b == kNAK) {
            e.kind = FrameEvent::Nak;
        }
        // Anything else between frames is noise.
        return e;
    case State::Text:
        frame_ += static_cast<char>(b);
        if (b == kETX) {
            state_ = State::Sum;
        } else if (frame_.size() > kMaxFrame) {
            // The frame is dropped, and what is left of it is then read as bytes between frames.
            state_ = State::Idle;
            e.kind = FrameEvent::TooLong;
        }
        return e;
    case State::Sum:
        sum_ += static_cast<char>(b);
        // A character that is not hexadecimal ends the sum early, and Finish reports the frame as
        // damaged.
        if (!std::isxdigit(b) || sum_.size() == 4) return Finish();
        return e;
    }
    return e;
}

FrameEvent FrameParser::Finish() {
    state_ = State::Idle;
    FrameEvent e;
    e.raw = frame_ + sum_;
    // At least STX, the sequence number and ETX, and four checksum digits that match.
    bool ok = sum_.size() == 4 && std::all_of(sum_.begin(), sum_.end(), ::isxdigit) &&
              std::strtoul(sum_.c_str(), nullptr, 16) == Checksum(frame_) && frame_.size() >= 3;
    if (!ok) {
        e.kind = FrameEvent::Damaged;
        return e;
    }
    e.kind = FrameEvent::Command;
    e.seq = static_cast<uint8_t>(frame_[1]);
    // The size check keeps ETX from being the byte after the sequence number. ESC there marks the
    // new framing only if newFraming_ is on; otherwise it stays in the text.
    e.newFraming = newFraming_ && frame_.size() >= 4 && static_cast<uint8_t>(frame_[2]) == kESC;
    size_t start = e.newFraming ? 3 : 2;
    // Leaves out ETX at the end; STX, sequence, ESC and ETX alone give an empty text.
    e.text = frame_.substr(start, frame_.size() - start - 1);
    return e;
}

std::string BuildAnswerFrame(uint8_t seq, bool newFraming, uint8_t code, uint16_t printerStatus,
                             uint16_t fiscalStatus, const std::vector<std::string>& fields) {
    std::string f;
    f += static_cast<char>(kSTX);
    f += static_cast<char>(seq);
    // ESC goes right after the sequence number, where Finish looks for it.
    if (newFraming) f += static_cast<char>(kESC);
    f += static_cast<char>(code);
    f += static_cast<char>(kFS);
    f += Hex4(printerStatus);
    f += static_cast<char>(kFS);
    f += Hex4(fiscalStatus);
    for (const auto& field : fields) {
        f += static_cast<char>(kFS);
        f += field;
    }
    f += static_cast<char>(kETX);
    return f + Hex4(Checksum(f));
}

std::string Readable(const std::string& bytes) {
    std::string r;
    for (unsigned char c : bytes) {
        switch (c) {
        case kSTX: r += "<STX>"; break;
        case kETX: r += "<ETX>"; break;
        case kESC: r += "<ESC>"; break;
        case kFS: r += "|"; break;
        case kACK: r += "<ACK>"; break;
        case kNAK: r += "<NAK>"; break;
        case kDC2: r += "<DC2>"; break;
        case kDC4: r += "<DC4>"; break;
        default:
            // Other control bytes and those from 0x7F up appear as hexadecimal, such as <07>.
            if (c >= 0x20 && c < 0x7F) {
                r += static_cast<char>(c);
            } else {
                char b[8];
                std::snprintf(b, sizeof b, "<%02X>", c);
                r += b;
            }
        }
    }
    return r;
}

}  // namespace sim
