#include "peer.h"

#include "fiscal/fiscal.h"
#include "fiscal/packet_trace.h"
#include "support/frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

Bytes Built(int handle = 0) {
    return Bytes(reinterpret_cast<const char*>(Puertos[handle].BufPaquete));
}

// A port as opening leaves it.
void OpenPort(int handle) {
    Puertos[handle].Abierto = 1;
    Puertos[handle].NroPaquete = 0x20;
    std::memset(Puertos[handle].BufPaquete, 0, sizeof Puertos[handle].BufPaquete);
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPeer();
        New_Protocol = 0;
        OpenPort(0);
    }
    void TearDown() override { New_Protocol = 0; }
};

TEST_F(Frames, CommandFrames) {
    struct Case {
        const char* name;
        Bytes text;
        int esc;
        Bytes expected;
    } cases[] = {
        {"status request", "*", 0,
         "\x02\x20\x2A\x03"
         "004f"},
        {"status request with ESC", "*", 0xFF,
         "\x02\x20\x1B\x2A\x03"
         "006a"},
        {"printer status, byte above 0x7F", "\xA1", 0,
         "\x02\x20\xA1\x03"
         "00c6"},
        // 2 + 0x20 + 10 * 0xFF + 0xA1 + 3 = 0x0ABC
        {"padding to four digits", Bytes(10, '\xFF') + "\xA1", 0,
         "\x02\x20" + Bytes(10, '\xFF') +
             "\xA1\x03"
             "0abc"},
        // 37 + 300 * 0xFF = 0x12AF9: only the low 16 bits go out
        {"sum above 0xFFFF", Bytes(300, '\xFF'), 0,
         "\x02\x20" + Bytes(300, '\xFF') +
             "\x03"
             "2af9"},
        // control bytes inside the text travel as they are
        {"fields",
         "b\x1c"
         "1\x1c\x12",
         0,
         "\x02\x20"
         "b\x1c"
         "1\x1c\x12\x03"
         "0102"},
    };
    for (auto& c : cases) {
        New_Protocol = static_cast<int16_t>(c.esc);
        peer.log.clear();
        ArmaPaqueteFiscal(0, c.text.c_str());
        EXPECT_EQ(Hex(Built()), Hex(c.expected)) << c.name;
        ASSERT_EQ(peer.log.size(), 2u) << c.name;
        EXPECT_EQ(peer.log[0],
                  std::make_pair(
                      2, "Arma paquete <" + std::string(TraceBytes(c.text.c_str(), false)) + ">"))
            << c.name;
        EXPECT_EQ(peer.log[1],
                  std::make_pair(1, "Buffer a transmitir: <" +
                                        std::string(TraceBytes(c.expected.c_str(), true)) + ">"))
            << c.name;
    }
}

// The trace's notation: control bytes by name, other low bytes in hex, the sequence number of a
// frame in hex; printable text and high bytes as they are.
TEST(Trace, FramesAndTextsInNotation) {
    struct Case {
        std::string bytes;
        bool frame;
        std::string shown;
    } cases[] = {
        {"\x02\x20*\x03"
         "004f",
         true, "<STX>[20h]*<ETX>004f"},
        {"\x02\x7f\x1b"
         "9\x1cZ\x03"
         "0123",
         true, "<STX>[7Fh]<ESC>9<FS>Z<ETX>0123"},
        // an STX-less text: no sequence number
        {"b\x1c"
         "1\x1c\x12\x14\x06\x15\x01\x1f",
         false, "b<FS>1<FS><DC2><DC4><ACK><NAK><01><1F>"},
        {"\x02\x1c"
         "a",
         true, "<STX>[1Ch]a"},
        {"\x02\x22\x7f\x03"
         "00a6",
         true, "<STX>[22h]<7F><ETX>00a6"},
        {"Pe\xa4"
         "a [x]",
         false,
         "Pe\xa4"
         "a [x]"},
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TraceBytes(c.bytes.c_str(), c.frame), c.shown) << c.shown;
    // The largest frame fits whole.
    std::string big = "\x02\x20" + std::string(490, '\x1c') +
                      "\x03"
                      "abcd";
    std::string shown = TraceBytes(big.c_str(), true);
    EXPECT_EQ(shown.size(), 5u + 5u + 490u * 4u + 5u + 4u);
    EXPECT_EQ(shown.substr(shown.size() - 9), "<ETX>abcd");
}

TEST_F(Frames, LongestTextFillsTheBufferExactly) {
    struct Case {
        int esc;
        size_t fits;
    } cases[] = {{0, 492}, {1, 491}};
    for (auto& c : cases) {
        New_Protocol = static_cast<int16_t>(c.esc);
        PUERTO& port = Puertos[0];

        Bytes text(c.fits, 'x');
        ArmaPaqueteFiscal(0, text.c_str());
        EXPECT_EQ(Built().size(), 499u);
        EXPECT_EQ(port.BufPaquete[499], '\0');

        // One byte more is refused: nothing is written past the buffer, nothing built.
        port.BufRespuesta[0] = 0xEE;
        peer.log.clear();
        Bytes longer(c.fits + 1, 'x');
        ArmaPaqueteFiscal(0, longer.c_str());
        EXPECT_EQ(port.BufRespuesta[0], 0xEE);
        EXPECT_EQ(Built(), "");
        ASSERT_EQ(peer.log.size(), 1u);
        EXPECT_EQ(peer.log[0].first, 1);
        EXPECT_EQ(peer.log[0].second, "Comando demasiado largo: " + std::to_string(c.fits + 1) +
                                          " bytes (maximo " + std::to_string(c.fits) +
                                          "). No se envia.");
    }
}

TEST_F(Frames, SequenceNumbers) {
    PUERTO& port = Puertos[0];
    std::vector<int> seen;
    for (int i = 0; i < 49; ++i) {
        seen.push_back(port.NroPaquete);
        IncrementPacketNumber(0);
    }
    ASSERT_EQ(seen.size(), 49u);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(seen[i], 0x20 + 2 * i);
    EXPECT_EQ(seen[47], 0x7E);
    EXPECT_EQ(seen[48], 0x20);  // 0x7E is followed by 0x20, never 0x80

    // A port opened anew starts again at 0x20, whatever it had reached.
    port.NroPaquete = 0x50;
    OpenPort(0);
    ArmaPaqueteFiscal(0, "*");
    EXPECT_EQ(Hex(Built()), Hex("\x02\x20\x2A\x03"
                                "004f"));

    // Odd numbers left by a bad actor still fold back into the printable range.
    port.NroPaquete = 0x7F;
    IncrementPacketNumber(0);
    EXPECT_EQ(port.NroPaquete, 0x20);
}

TEST(Xtoi, FourDigitsEitherCase) {
    EXPECT_EQ(xtoi("020d"), 0x020D);
    EXPECT_EQ(xtoi("020D"), 0x020D);
    EXPECT_EQ(xtoi("0600\x1c"), 0x0600);
    EXPECT_EQ(xtoi("FFFF"), 0xFFFF);
    EXPECT_EQ(xtoi("12345"), 0x1234);
}

// WaitAnswer is entered with the STX already taken; the rest of the frame comes from the peer.
struct Incoming {
    const char* name;
    Bytes rest;      // bytes after STX
    int quietAfter;  // a 40-tick silence after this many bytes of rest (-1: none)
    int size;
    int result;
    std::vector<std::string> tail;  // last messages logged
    Bytes stored;                   // buffer content up to its NUL, when not empty
};

class Answers : public Frames {};

TEST_F(Answers, ReceiveAndCheck) {
    const Bytes ok =
        "\x20*\x1c"
        "0000\x1c"
        "0000\x03";  // sums to 0x0207 with STX
    const Bytes okFiscal =
        "\x20*\x1c"
        "0000\x1c"
        "0600\x03";                                      // 0x020D
    const Bytes inner = "\x20\x02\x06\x15\x12\x14\x03";  // sums to 0x0068 with STX
    Incoming cases[] = {
        {"accepted", ok + "0207", -1, 500, 0, {"Checksum: OK"}, "\x02" + ok},
        {"upper-case digits", okFiscal + "020D", -1, 500, 0, {"Checksum: OK"}, ""},
        {"lower-case digits", okFiscal + "020d", -1, 500, 0, {"Checksum: OK"}, ""},
        {"wrong sum", ok + "0208", -1, 500, -1, {"Checksum: FAIL"}, ""},
        {"letter G", ok + "02G7", -1, 500, -1, {"Basura esperando CheckSum", "Checksum: FAIL"}, ""},
        {"space", ok + " 207", -1, 500, -1, {"Basura esperando CheckSum", "Checksum: FAIL"}, ""},
        {"FS", ok + "020\x1c", -1, 500, -1, {"Basura esperando CheckSum", "Checksum: FAIL"}, ""},
        {"silence in the checksum",
         ok + "0207",
         static_cast<int>(ok.size()) + 2,
         500,
         -1,
         {"TIMEOUT esperando CheckSum", "Checksum: FAIL"},
         ""},
        {"silence before ETX", ok, 5, 500, -4, {"Armando paquete: TIMEOUT"}, ""},
        {"control bytes inside a frame",
         inner + "0068",
         -1,
         500,
         0,
         {"Checksum: OK"},
         "\x02" + inner},
    };
    for (auto& c : cases) {
        ResetPeer();
        for (size_t i = 0; i < c.rest.size(); ++i) {
            if (static_cast<int>(i) == c.quietAfter) peer.quiet(40);
            peer.send(c.rest.substr(i, 1));
        }
        char buffer[500];
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(WaitAnswer(0, buffer, c.size), c.result) << c.name;
        auto logged = peer.messages();
        ASSERT_GE(logged.size(), c.tail.size()) << c.name;
        EXPECT_EQ(
            std::vector<std::string>(logged.end() - static_cast<long>(c.tail.size()), logged.end()),
            c.tail)
            << c.name;
        if (!c.stored.empty()) {
            EXPECT_EQ(Bytes(buffer), c.stored) << c.name;
        }
    }
}

TEST_F(Answers, GarbageInTheChecksumStaysInTheInput) {
    peer.send(
        "\x20*\x03"
        "0X4f!");
    char buffer[500];
    EXPECT_EQ(WaitAnswer(0, buffer, sizeof buffer), -1);
    ASSERT_EQ(peer.rx.size(), 3u);  // reading stopped at the X
    EXPECT_EQ(peer.rx.front().byte, '4');
}

TEST_F(Answers, SumAboveFFFFIsComparedOnItsLow16Bits) {
    Bytes frame = FiscalFrame(0x20, "*" + Bytes(300, '\xFF'), false, Digits::Upper);
    // 2 + 0x20 + '*' + 300 * 0xFF + 3 = 0x12B23
    ASSERT_EQ(frame.substr(frame.size() - 4), "2B23");
    peer.send(frame.substr(1));
    char buffer[500];
    EXPECT_EQ(WaitAnswer(0, buffer, sizeof buffer), 0);
}

TEST_F(Answers, BufferLimits) {
    // A frame from STX through ETX may take the buffer size less one byte.
    struct Case {
        int size;
        size_t frameLength;
        int result;
    } cases[] = {{500, 499, 0}, {500, 500, -1}, {499, 498, 0}, {499, 499, -1}};
    for (auto& c : cases) {
        ResetPeer();
        Bytes frame = FiscalFrame(0x20, "*" + Bytes(c.frameLength - 4, 'a'), false, Digits::Upper);
        ASSERT_EQ(frame.size(), c.frameLength + 4);
        peer.send(frame.substr(1));
        std::vector<char> buffer(static_cast<size_t>(c.size) + 1, 'z');  // one guard byte
        EXPECT_EQ(WaitAnswer(0, buffer.data(), c.size), c.result) << c.size << "/" << c.frameLength;
        EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'z');
        if (c.result == 0) {
            EXPECT_EQ(Bytes(buffer.data()), frame.substr(0, c.frameLength));
        } else {
            EXPECT_EQ(peer.messages().back(), "Out of buffer esperando ETX");
            // Stopped at the byte that did not fit: ETX and the checksum are still unread.
            EXPECT_EQ(peer.rx.size(), 5u);
        }
    }
}

}  // namespace
