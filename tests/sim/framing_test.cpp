// The controller's frame parser fed bytes directly, and the answer frames it builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames.h"
#include "sim/framing.h"

namespace {

// A frame with other checksum digits in place of its own.
std::string WithSum(const std::string& frame, const std::string& sum) {
    // A frame ends in four checksum digits, which are cut off here. The replacement may be
    // shorter: "0G" stops the stream at the bad digit, so the parser has to report damage without
    // waiting for four.
    return frame.substr(0, frame.size() - 4) + sum;
}

struct Case {
    const char* name;
    bool newFraming;  // the family speaks the new framing
    std::string bytes;
    std::vector<sim::FrameEvent::Kind> kinds;  // every event other than None, in order
    // Compared only when the last expected event is a Command; other cases leave it empty.
    std::string text;                          // text of the last Command event
    bool esc = false;                          // its framing
    bool inFrame = false;                      // the parser is inside a frame at the end
};

TEST(FrameParser, TableOfByteStreams) {
    using K = sim::FrameEvent;
    // With STX and the sequence byte before it, this runs past kMaxFrame without an ETX. The
    // leftover x's must then pass as noise until the next STX.
    const std::string longText(sim::kMaxFrame, 'x');
    // The checksum is the sum of the bytes from STX through ETX: 02+21+39+1C+5A+03 gives 00D5. The
    // too-short frame carries a correct sum, 02+03 = 0005, so it is refused for its length alone.
    // A doubled STX makes the sum 2 higher than the digits sent, hence one Damaged event and no
    // restart at the second STX.
    const Case cases[] = {
        {"status request", false, Frame(0x20, "*"), {K::Command}, "*"},
        {"fields, upper-case checksum",
         false,
         "\x02\x21"
         "9\x1cZ\x03"
         "00D5",
         {K::Command},
         "9\x1cZ"},
        {"noise before the frame", false, "ab\x12" + Frame(0x21, "*"), {K::Command}, "*"},
        {"ACK and NAK between frames", false, std::string("\x06\x15", 2), {K::Ack, K::Nak}, ""},
        {"bad checksum", false, WithSum(Frame(0x22, "*"), "0000"), {K::Damaged}, ""},
        {"non-hex checksum digit ends it",
         false,
         WithSum(Frame(0x22, "*"), "0G"),
         {K::Damaged},
         ""},
        {"too short", false, std::string("\x02\x03") + "0005", {K::Damaged}, ""},
        {"new framing understood", true, Frame(0x23, "*", true), {K::Command}, "*", true},
        {"new framing not understood: ESC is text",
         false,
         Frame(0x23, "*", true),
         {K::Command},
         "\x1b*"},
        {"empty text", false, Frame(0x24, ""), {K::Command}, ""},
        {"unfinished frame", false, Frame(0x25, "*").substr(0, 5), {}, "", false, true},
        {"too long, then a good one",
         false,
         "\x02\x20" + longText + Frame(0x26, "*"),
         {K::TooLong, K::Command},
         "*"},
        {"STX inside a frame is text", false, "\x02" + Frame(0x27, "A"), {K::Damaged}, ""},
        {"two frames back to back",
         false,
         Frame(0x28, "*") + Frame(0x29, "@|T|T"),
         {K::Command, K::Command},
         "@\x1cT\x1cT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FrameParser p(c.newFraming);
        std::vector<K::Kind> kinds;
        K last;
        for (char b : c.bytes) {
            K e = p.Take(static_cast<uint8_t>(b));
            if (e.kind == K::None) continue;
            kinds.push_back(e.kind);
            if (e.kind == K::Command) last = e;
        }
        EXPECT_EQ(kinds, c.kinds);
        if (!c.kinds.empty() && c.kinds.back() == K::Command) {
            EXPECT_EQ(last.text, c.text);
            EXPECT_EQ(last.newFraming, c.esc);
            // The raw bytes must be the tail of the stream, starting at the frame's own STX,
            // without earlier noise or frames.
            EXPECT_EQ(last.raw, c.bytes.substr(c.bytes.size() - last.raw.size()));
        }
        EXPECT_EQ(p.InFrame(), c.inFrame);
    }
}

TEST(FrameParser, ADroppedPartialFrameLeavesItReadyForTheNext) {
    sim::FrameParser p(false);
    std::string f = Frame(0x30, "*");
    // Four bytes are STX, sequence, '*' and ETX, so the frame is dropped while its checksum is
    // still awaited.
    for (size_t i = 0; i < 4; ++i) p.Take(static_cast<uint8_t>(f[i]));
    EXPECT_EQ(p.Partial(), f.substr(0, 4));
    p.Drop();
    EXPECT_FALSE(p.InFrame());
    sim::FrameEvent e;
    // Each call overwrites the event, so the Command has to come exactly on the last checksum
    // digit.
    for (char b : f) e = p.Take(static_cast<uint8_t>(b));
    EXPECT_EQ(e.kind, sim::FrameEvent::Command);
    EXPECT_EQ(e.seq, 0x30);
}

TEST(AnswerFrame, CarriesStatusFieldsAndAChecksumTheParserAccepts) {
    std::string a = sim::BuildAnswerFrame(0x2A, true, '*', 0x0080, 0x0600, {"00000012", ""});
    EXPECT_EQ(a.substr(0, 3), "\x02\x2A\x1b");
    // The 8 bytes left out are the three checked above plus ETX and four digits. The empty second
    // result still gets its separator, hence the trailing FS.
    EXPECT_EQ(a.substr(3, a.size() - 8),
              "*\x1c"
              "0080\x1c"
              "0600\x1c"
              "00000012\x1c");
    // The parser must know the new framing, or ESC would stay in the text.
    sim::FrameParser p(true);
    sim::FrameEvent e;
    for (char b : a) e = p.Take(static_cast<uint8_t>(b));
    ASSERT_EQ(e.kind, sim::FrameEvent::Command);
    EXPECT_EQ(e.seq, 0x2A);
    EXPECT_EQ(e.text,
              "*\x1c"
              "0080\x1c"
              "0600\x1c"
              "00000012\x1c");
}

}  // namespace
