/*
 * Runs the fiscal command exchange against a simulated controller and checks what goes over the
 * line, what is logged and what the caller gets back. Tests queue replies in peer.onFrame, one per
 * command frame, send a command through the fixture and then compare peer.wire, peer.log and
 * peer.ticks with fixed expectations. The library keeps its state in globals such as Puertos,
 * CommandRetries and New_Protocol, so the fixture resets them together with the peer. Table-driven
 * tests call SetUp again for each case, so that one case leaves nothing behind for the next.
 */
#include "peer.h"

#include "fiscal/fiscal.h"
#include "fiscal/packet_trace.h"
#include "support/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

const Bytes kAck(1, '\x06');
const Bytes kNak(1, '\x15');
// STX, packet number, command and ETX, then the sum of those bytes as four hex digits: 02 + 20 +
// 2A + 03 = 4F, hence 004f. The literal is split because a \x escape swallows the hex digits that
// follow it, so \x03004f would be read as one escape.
const Bytes kStatusFrame =
    "\x02\x20\x2A\x03"
    "004f";                                               // "*" with number 0x20
const std::string kStatusTrace = "<STX>[20h]*<ETX>004f";  // the same in the trace

// An answer frame as a controller sends it (checksum digits in upper case).
Bytes Good(unsigned char number, unsigned char code = '*', const Bytes& body = Body()) {
    // The number has to match the command's for the exchange to accept the frame as its answer.
    // Tests pass another number on purpose to get a frame that is intact but does not belong to
    // the command.
    return FiscalFrame(number, Bytes(1, static_cast<char>(code)) + body, false, Digits::Upper);
}

Bytes Bad(unsigned char number) {
    Bytes frame = Good(number);
    // The new digit always differs from the old one: 0 becomes 1, anything else becomes 0. Number,
    // code and body stay as they were, so a refusal can only come from the checksum.
    frame.back() = frame.back() == '0' ? '1' : '0';  // checksum digit off by some
    return frame;
}

void OpenPort(int handle) {
    Puertos[handle].Abierto = 1;
    // The first frame carries this number, and kStatusFrame with its checksum is built on it.
    Puertos[handle].NroPaquete = 0x20;
    std::memset(Puertos[handle].BufPaquete, 0, sizeof Puertos[handle].BufPaquete);
}

// True when every text of `expected` is logged, in this order (other messages may come between).
::testing::AssertionResult LoggedInOrder(const std::vector<std::string>& expected) {
    // Index of the text still to be found. A message moves it by one at most, so a text listed
    // twice must also be logged twice.
    size_t next = 0;
    for (auto& [level, text] : peer.log)
        if (next < expected.size() && text == expected[next]) ++next;
    if (next == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (auto& [level, text] : peer.log) all += "  " + std::to_string(level) + " " + text + "\n";
    // The text named here is the first one not found after its predecessors; it may still appear
    // earlier in the printed log, which then points to a wrong order.
    return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:\n" << all;
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPeer();
        CommandRetries = 3;
        New_Protocol = 0;
        KeepAliveHandler = nullptr;
        NroPaqEnviado = NroPaqRecibido = 0;
        // Clearing comes before OpenPort, which would otherwise be undone. Ports 1 to 3 stay
        // closed unless a test opens them.
        for (auto& port : Puertos) port = PUERTO{};
        OpenPort(0);
        // Marker values that differ from what the queued answers contain and from zero, so
        // ExpectOutputsUntouched can tell an output left alone from one that was cleared.
        fiscal = 0xDEAD;
        printer = 0xBEEF;
        std::strcpy(answer, "untouched");
    }
    // These globals outlive the test; a leftover handler or retry count would change the behaviour
    // of whatever runs next in the same process.
    void TearDown() override {
        CommandRetries = 3;
        New_Protocol = 0;
        KeepAliveHandler = nullptr;
    }

    int Send(const char* command = "*", int handle = 0) {
        return MandaPaqueteFiscal(handle, command, &fiscal, &printer, answer);
    }
    void ExpectOutputsUntouched() {
        EXPECT_EQ(fiscal, 0xDEAD);
        EXPECT_EQ(printer, 0xBEEF);
        EXPECT_STREQ(answer, "untouched");
    }

    uint16_t fiscal;
    uint16_t printer;
    char answer[500];
};

TEST_F(Exchange, StatusRequestAnsweredAtOnce) {
    peer.onFrame.push_back(AckAndAnswer('*', Body("0080", "0600",
                                                  "\x1c"
                                                  "OK")));
    ASSERT_EQ(Send(), 0);

    EXPECT_EQ(Hex(peer.wire), Hex(kStatusFrame + kAck));
    EXPECT_EQ(printer, 0x0080);
    EXPECT_EQ(fiscal, 0x0600);
    // The answer text starts after the first field separator of the body and keeps the later ones.
    EXPECT_EQ(Bytes(answer),
              "0080\x1c"
              "0600\x1c"
              "OK");
    // The port already holds the number for the next command, two higher, while
    // ObtenerNumeroDePaquetes below still reports the pair of the finished exchange.
    EXPECT_EQ(Puertos[0].NroPaquete, 0x22);
    int sent = 0, received = 0;
    ObtenerNumeroDePaquetes(&sent, &received);
    EXPECT_EQ(sent, 0x20);
    EXPECT_EQ(received, 0x20);
    EXPECT_EQ(peer.ticks, 0);

    // Rebuilt here only to derive the trace text: the logged answer ends before the four checksum
    // digits, so they are cut off below.
    const Bytes answerFrame = Good(0x20, '*',
                                   Body("0080", "0600",
                                        "\x1c"
                                        "OK"));
    std::vector<std::pair<int, std::string>> expected{
        {2, "MandaPaqueteFiscal : CommandRetries 3, New_Protocol 0"},
        {2, "Arma paquete <*>"},
        {1, "Buffer a transmitir: <" + kStatusTrace + ">"},
        {3, "Testeando BufferEmpty()... "},
        {1, "Envio el comando: " + kStatusTrace},
        {2, "Espero el ACK"},
        {1, "Recibo ACK"},
        {1, "ACK a comando"},
        {3, "A esperar la respuesta"},
        {1, "Checksum: OK"},
        {1,
         "Vino la respuesta <" +
             std::string(TraceBytes(answerFrame.substr(0, answerFrame.size() - 4).c_str(), true)) +
             ">; Mando ACK"},
        {2, "Comando = 2A"},
    };
    // Compares the whole log with its levels, so an additional, missing or reordered message fails
    // here, unlike with LoggedInOrder.
    EXPECT_EQ(peer.log, expected);

    // The next command carries the next number.
    peer.onFrame.push_back(AckAndAnswer('*'));
    ASSERT_EQ(Send(), 0);
    EXPECT_EQ(Hex(peer.frames.back()), Hex("\x02\x22\x2A\x03"
                                           "0051"));
}

TEST_F(Exchange, SilentOrUnansweringController) {
    // Two limits are at work. Waiting for the ACK allows three sends, or one when CommandRetries
    // is 1, and then gives up for good: with 2 retries and no ACK there are still 3 frames and 3 *
    // 40 = 120 ticks. Once frames are acknowledged, CommandRetries counts the passes: 2 retries
    // give 2 frames and 80 ticks. With zero or a negative count no pass starts and nothing is
    // sent.
    struct Case {
        int retries;
        bool acks;  // the controller acknowledges every frame but never answers
        size_t frames;
        long ticks;
        int resends;
        const char* last;
    } cases[] = {
        {3, false, 3, 120, 0, "Demasiados reintentos esperando el ACK. Retorna ERROR."},
        {2, false, 3, 120, 0, "Demasiados reintentos esperando el ACK. Retorna ERROR."},
        {1, false, 1, 40, 0, "Demasiados reintentos esperando el ACK. Retorna ERROR."},
        {3, true, 3, 120, 3, "MandaPaqueteFiscal retorna ERROR"},
        {2, true, 2, 80, 2, "MandaPaqueteFiscal retorna ERROR"},
        {1, true, 1, 40, 1, "MandaPaqueteFiscal retorna ERROR"},
        {0, true, 0, 0, 0, "MandaPaqueteFiscal retorna ERROR"},
        {-1, true, 0, 0, 0, "MandaPaqueteFiscal retorna ERROR"},
    };
    for (auto& c : cases) {
        SetUp();
        CommandRetries = static_cast<int16_t>(c.retries);
        // Five ACKs are more than the largest case uses, so the number of frames is limited by the
        // exchange and not by the queue.
        for (int i = 0; c.acks && i < 5; ++i) peer.onFrame.push_back(Reply(kAck));
        EXPECT_EQ(Send(), -4) << c.retries << c.acks;
        EXPECT_EQ(peer.frames, std::vector<Bytes>(c.frames, kStatusFrame)) << c.retries << c.acks;
        EXPECT_EQ(peer.wire.size(), c.frames * kStatusFrame.size()) << "only frames go out";
        EXPECT_EQ(peer.ticks, c.ticks) << c.retries << c.acks;
        // The resend message is logged after each failed pass, the last one included, so it counts
        // one per acknowledged frame although the first frame was no resend.
        EXPECT_EQ(peer.count("ReEnvio comando ..."), c.resends) << c.retries << c.acks;
        EXPECT_EQ(peer.count("TIMEOUT esperando ACK"), c.acks ? 0 : static_cast<int>(c.frames));
        EXPECT_EQ(peer.log.back().second, c.last) << c.retries << c.acks;
        // A failed exchange does not use up its number; the next command goes out with 0x20 again.
        EXPECT_EQ(Puertos[0].NroPaquete, 0x20);
        ExpectOutputsUntouched();
    }
}

TEST_F(Exchange, NakThreeTimes) {
    for (int i = 0; i < 3; ++i) peer.onFrame.push_back(Reply(kNak));
    EXPECT_EQ(Send(), -4);
    // A NAK leads to the same frame with the same number, and it uses up one of the three sends
    // just as a time-out does.
    EXPECT_EQ(Hex(peer.wire), Hex(kStatusFrame + kStatusFrame + kStatusFrame));
    EXPECT_EQ(peer.count("NAK esperando ACK"), 3);
    EXPECT_EQ(peer.count("Recibo NAK"), 3);
    EXPECT_EQ(peer.log.back().second, "Demasiados reintentos esperando el ACK. Retorna ERROR.");
}

TEST_F(Exchange, AckThenSilenceSendsTheSameFrameAgain) {
    peer.onFrame.push_back(Reply(kAck));
    peer.onFrame.push_back(AckAndAnswer('*'));
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Hex(peer.wire), Hex(kStatusFrame + kStatusFrame + kAck));
    // The 40 ticks are the single wait for an answer after the first ACK; the second pass is
    // answered without any waiting.
    EXPECT_EQ(peer.ticks, 40);
    EXPECT_TRUE(LoggedInOrder({"ACK a comando", "TIMEOUT esperando STX",
                               "TIMEOUT recibiendo la respuesta", "ReEnvio comando ...",
                               "Envio el comando: " + kStatusTrace, "Comando = 2A"}));
}

// Once the command is acknowledged, a pass tries up to three times to get a valid answer, or once
// when CommandRetries is 1. A damaged answer gets a NAK; an intact one with the wrong number gets
// an ACK but is not accepted. In both cases the exchange keeps listening without sending the
// command again until the attempts run out.
TEST_F(Exchange, AnswerPhase) {
    struct Case {
        const char* name;
        int retries;
        std::vector<Bytes> replies;  // what the controller sends after each frame
        // How many single-byte sends fail first. With 1, the ACK to the first answer never reaches
        // the wire, that answer is not accepted, and the repeated one completes the exchange;
        // hence only one ACK in the expected bytes.
        int sendByteFailures;
        int result;
        Bytes wire;
        std::vector<std::string> logged;
        // Both numbers are recorded when an intact answer arrives, even one with the wrong number:
        // 0x24 in reply to 0x20 gives 0x20 and 0x24 although the result is -4. After nothing but a
        // damaged answer both are still 0 from SetUp.
        int sent, received;  // ObtenerNumeroDePaquetes afterwards
    } cases[] = {
        {"damaged, then intact",
         3,
         {kAck + Bad(0x20) + Good(0x20)},
         0,
         0,
         kStatusFrame + kNak + kAck,
         {"Checksum: FAIL", "Mando NAK a la respuesta", "Checksum: OK", "Comando = 2A"},
         0x20,
         0x20},
        {"wrong number, then right",
         3,
         {kAck + Good(0x22) + Good(0x20)},
         0,
         0,
         kStatusFrame + kAck + kAck,
         {"Error Nro Paq Espero 32, vino 34", "A esperar la respuesta", "Comando = 2A"},
         0x20,
         0x20},
        {"ACK to the answer not queued, answer repeated",
         3,
         {kAck + Good(0x20) + Good(0x20)},
         1,
         0,
         kStatusFrame + kAck,
         {"Error enviando ACK a la respuesta", "Comando = 2A"},
         0x20,
         0x20},
        {"three failures of any kind end the pass",
         2,
         {kAck + Bad(0x20) + Good(0x24) + Bad(0x20), kAck + Good(0x20)},
         0,
         0,
         kStatusFrame + kNak + kAck + kNak + kStatusFrame + kAck,
         {"Mando NAK a la respuesta", "Error Nro Paq Espero 32, vino 36",
          "Mando NAK a la respuesta", "ReEnvio comando ...", "Comando = 2A"},
         0x20,
         0x20},
        {"one attempt per phase with CommandRetries 1",
         1,
         {kAck + Bad(0x20) + Good(0x20)},
         0,
         -4,
         kStatusFrame + kNak,
         {"Mando NAK a la respuesta", "ReEnvio comando ...", "MandaPaqueteFiscal retorna ERROR"},
         0,
         0},
        {"only a wrong number comes back",
         1,
         {kAck + Good(0x24)},
         0,
         -4,
         kStatusFrame + kAck,
         {"Error Nro Paq Espero 32, vino 36", "MandaPaqueteFiscal retorna ERROR"},
         0x20,
         0x24},
    };
    for (auto& c : cases) {
        SetUp();
        CommandRetries = static_cast<int16_t>(c.retries);
        for (auto& r : c.replies) peer.onFrame.push_back(Reply(r));
        peer.sendByteFailures = c.sendByteFailures;
        EXPECT_EQ(Send(), c.result) << c.name;
        EXPECT_EQ(Hex(peer.wire), Hex(c.wire)) << c.name;
        EXPECT_TRUE(LoggedInOrder(c.logged)) << c.name;
        int sent = -1, received = -1;
        ObtenerNumeroDePaquetes(&sent, &received);
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(received, c.received) << c.name;
        // Only success moves the port on, from 0x20 to 0x22.
        EXPECT_EQ(Puertos[0].NroPaquete, c.result == 0 ? 0x22 : 0x20) << c.name;
        if (c.result != 0) ExpectOutputsUntouched();
    }
}

TEST_F(Exchange, AnswerFramesWhileWaitingForTheAck) {
    // A late answer to something earlier arrives before the ACK: acknowledged (or refused when
    // damaged), dropped, and the wait for the ACK goes on.
    peer.onFrame.push_back(Reply(Good(0x7E, 'b') + Bad(0x7E) + kAck + Good(0x20)));
    EXPECT_EQ(Send(), 0);
    // The command frame appears once: neither the late answer nor the damaged one costs a send.
    // The first ACK and the NAK go to those two, the last ACK to the real answer.
    EXPECT_EQ(Hex(peer.wire), Hex(kStatusFrame + kAck + kNak + kAck));
    EXPECT_TRUE(LoggedInOrder({"Espero el ACK",
                               "Esperando ACK recibo STX. A esperar respuesta:", "ACK a respuesta",
                               "Esperando ACK recibo STX. A esperar respuesta:", "NAK a respuesta",
                               "Recibo ACK", "Comando = 2A"}));
    int sent = 0, received = 0;
    ObtenerNumeroDePaquetes(&sent, &received);
    EXPECT_EQ(received, 0x20);  // the dropped frame does not count as an answer
}

struct KeepAliveCall {
    int code, handle;
    // Log size at the moment of the call, which is also the index of the next message to be
    // logged. The test uses it to show that the handler runs before the byte is logged.
    size_t loggedBefore;
};
// The handler receives only a code and a handle and has no way to reach the fixture, so the calls
// are collected outside it. The test must clear the list before use.
std::vector<KeepAliveCall> keepAliveCalls;

void RecordKeepAlive(int code, int handle) {
    keepAliveCalls.push_back({code, handle, peer.log.size()});
}

TEST_F(Exchange, KeepAliveBytesExtendTheWait) {
    OpenPort(2);
    keepAliveCalls.clear();
    SetKeepAliveHandler(RecordKeepAlive);
    // The second argument of peer.send is the delay in ticks before the bytes. Five waits of 18
    // come to 90 ticks before the ACK and three of 30 to another 90 before the answer, both far
    // beyond the 40 that end a silent wait. The exchange survives because each keep-alive byte
    // starts the wait afresh.
    peer.onFrame.push_back([](const Bytes& frame) {
        for (int i = 0; i < 5; ++i) peer.send("\x12", 18);  // about once a second
        peer.send(kAck);
        for (int i = 0; i < 3; ++i) peer.send("\x14", 30);
        peer.send(Good(static_cast<unsigned char>(frame[1])));
    });
    EXPECT_EQ(MandaPaqueteFiscal(2, "*", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(peer.ticks, 5 * 18 + 3 * 30);
    ASSERT_EQ(keepAliveCalls.size(), 8u);
    for (size_t i = 0; i < keepAliveCalls.size(); ++i) {
        const KeepAliveCall& call = keepAliveCalls[i];
        EXPECT_EQ(call.code, i < 5 ? DC2 : DC4);
        EXPECT_EQ(call.handle, 2);
        // Called before the byte is logged.
        ASSERT_LT(call.loggedBefore, peer.log.size());
        EXPECT_EQ(peer.log[call.loggedBefore],
                  std::make_pair(1, std::string(i < 5 ? "DC2" : "DC4")));
    }
    EXPECT_EQ(Puertos[2].NroPaquete, 0x22);
    // Packet numbers are kept per port, so traffic on port 2 leaves port 0 where it was.
    EXPECT_EQ(Puertos[0].NroPaquete, 0x20);

    // Without a handler the bytes are only logged.
    SetKeepAliveHandler(nullptr);
    keepAliveCalls.clear();
    peer.onFrame.push_back(Reply("\x12" + kAck + "\x12" + Good(0x22)));
    EXPECT_EQ(MandaPaqueteFiscal(2, "*", nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(keepAliveCalls.empty());
    // The peer was not reset in between: five from the first exchange plus two from this one.
    EXPECT_EQ(peer.count("DC2"), 7);
}

// A wait tolerates 501 stray bytes and gives up at the 502nd. Before the ACK that costs a new send
// of the command; before the answer it costs a NAK, after which the answer still in the line is
// read. While the answer is awaited, ACK and NAK are stray bytes too, so 251 + 251 = 502 of them
// reach the limit.
TEST_F(Exchange, StrayBytes) {
    const Bytes garbage501(501, 'x');
    const Bytes garbage502(502, 'x');
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        Bytes wire;
        const char* logged;  // null: none of the "Demasiada basura" messages
    } cases[] = {
        {"501 before the ACK", {garbage501 + kAck + Good(0x20)}, kStatusFrame + kAck, nullptr},
        {"502 before the ACK",
         {garbage502, kAck + Good(0x20)},
         kStatusFrame + kStatusFrame + kAck,
         "Demasiada basura esperando ACK"},
        {"keep-alive bytes are not counted",
         {garbage501 + "\x12\x14\x12" + kAck + Good(0x20)},
         kStatusFrame + kAck,
         nullptr},
        {"501 before the answer", {kAck + garbage501 + Good(0x20)}, kStatusFrame + kAck, nullptr},
        {"ACK and NAK count before the answer",
         {kAck + Bytes(251, '\x06') + Bytes(251, '\x15') + Good(0x20)},
         kStatusFrame + kNak + kAck,
         "Demasiada basura esperando STX"},
        {"502 before the answer",
         {kAck + garbage502 + Good(0x20)},
         kStatusFrame + kNak + kAck,
         "Demasiada basura esperando STX"},
    };
    for (auto& c : cases) {
        SetUp();
        for (auto& r : c.replies) peer.onFrame.push_back(Reply(r));
        EXPECT_EQ(Send(), 0) << c.name;
        EXPECT_EQ(Hex(peer.wire), Hex(c.wire)) << c.name;
        // Adding up both messages makes sure that the expected one is the only one of the two.
        int noisy = peer.count("Demasiada basura esperando ACK") +
                    peer.count("Demasiada basura esperando STX");
        if (c.logged) {
            EXPECT_EQ(noisy, 1) << c.name;
            EXPECT_EQ(peer.count(c.logged), 1) << c.name;
        } else {
            EXPECT_EQ(noisy, 0) << c.name;
        }
    }
    // The exchange reports the refused ACK wait like a time-out.
    SetUp();
    peer.onFrame.push_back(Reply(garbage502));
    peer.onFrame.push_back(Reply(kAck + Good(0x20)));
    ASSERT_EQ(Send(), 0);
    EXPECT_TRUE(LoggedInOrder({"Demasiada basura esperando ACK", "TIMEOUT esperando ACK",
                               "Envio el comando: " + kStatusTrace}));
}

// Input already waiting when a command starts is read and acknowledged before the command goes
// out. The flush ends with 40 ticks of silence or at a damaged frame, which costs no ticks. With
// nothing waiting it is skipped, as the zero ticks of StatusRequestAnsweredAtOnce show.
TEST_F(Exchange, LeftoverAnswersAreAcknowledgedBeforeSending) {
    peer.send(Good(0x40) + Good(0x42));
    peer.onFrame.push_back(AckAndAnswer('*'));
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Hex(peer.wire), Hex(kAck + kAck + kStatusFrame + kAck));
    EXPECT_EQ(peer.ticks, 40);  // the silence that ends the flush
    EXPECT_TRUE(LoggedInOrder({"Testeando BufferEmpty()... ", "ACKeando respuestas perdidas...",
                               "TIMEOUT esperando STX", "Envio el comando: " + kStatusTrace}));

    // The flush stops at the first damaged frame and sends no NAK.
    SetUp();
    peer.send(Good(0x40) + Bad(0x42));
    peer.onFrame.push_back(AckAndAnswer('*'));
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Hex(peer.wire), Hex(kAck + kStatusFrame + kAck));
    EXPECT_EQ(peer.ticks, 0);
}

TEST_F(Exchange, PrinterStatusCodeGivesMinus9) {
    peer.onFrame.push_back(AckAndAnswer(0xA1, Body("C080", "0600")));
    // Unlike -4, the result -9 belongs to a completed exchange: the answer is acknowledged, the
    // outputs are filled and the packet number moves on.
    EXPECT_EQ(ObtenerStatusImpresor(0, &fiscal, &printer, answer), -9);
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(Hex(peer.frames[0]), Hex("\x02\x20\xA1\x03"
                                       "00c6"));
    EXPECT_EQ(printer, 0xC080);
    EXPECT_EQ(fiscal, 0x0600);
    EXPECT_EQ(Bytes(answer),
              "C080\x1c"
              "0600");
    EXPECT_EQ(peer.log.back(), std::make_pair(2, std::string("Comando = A1")));
    EXPECT_EQ(Puertos[0].NroPaquete, 0x22);

    // Any command answered with that code.
    peer.onFrame.push_back(AckAndAnswer(0xA1));
    // The code in the answer decides the result, not the command that was sent.
    EXPECT_EQ(Send("*"), -9);
}

// Each status is read from a fixed position and needs its four digits; a shorter one gives 0
// instead of a partial value, so 060 does not become 0x0060. The text is copied as far as it goes
// in either case, and the exchange still succeeds.
TEST_F(Exchange, Outputs) {
    struct Case {
        const char* name;
        bool esc;
        Bytes body;
        uint16_t printer, fiscal;
        Bytes text;
    } cases[] = {
        {"full", false,
         Body("C080", "0600",
              "\x1c"
              "12"),
         0xC080, 0x0600,
         "C080\x1c"
         "0600\x1c"
         "12"},
        {"with ESC", true,
         Body("C080", "0600",
              "\x1c"
              "12"),
         0xC080, 0x0600,
         "C080\x1c"
         "0600\x1c"
         "12"},
        {"no status at all", false, "", 0, 0, ""},
        {"FS only", false, "\x1c", 0, 0, ""},
        {"part of the printer status", false,
         "\x1c"
         "C0",
         0, 0, "C0"},
        {"printer status only", false,
         "\x1c"
         "C080\x1c"
         "06",
         0xC080, 0,
         "C080\x1c"
         "06"},
        {"one fiscal digit short", false,
         "\x1c"
         "C080\x1c"
         "060",
         0xC080, 0,
         "C080\x1c"
         "060"},
        {"ETX before the positions with ESC", true,
         "\x1c"
         "C08",
         0, 0, "C08"},
    };
    for (auto& c : cases) {
        // Has to come first, because it resets New_Protocol and clears the response buffer that is
        // filled with sevens below.
        SetUp();
        New_Protocol = c.esc ? 0xFF : 0;
        peer.onFrame.push_back(AckAndAnswer('*', c.body));
        // Whatever the buffer held before must not leak into short answers.
        std::memset(Puertos[0].BufRespuesta, '7', sizeof Puertos[0].BufRespuesta);
        EXPECT_EQ(Send(), 0) << c.name;
        EXPECT_EQ(printer, c.printer) << c.name;
        EXPECT_EQ(fiscal, c.fiscal) << c.name;
        EXPECT_EQ(Bytes(answer), c.text) << c.name;
        EXPECT_EQ(peer.log.back().second, "Comando = 2A") << c.name;
        if (c.esc) {
            // The ESC goes before the command and counts in the checksum: 4F + 1B = 6A.
            EXPECT_EQ(Hex(peer.frames[0]), Hex("\x02\x20\x1B\x2A\x03"
                                               "006a"))
                << c.name;
        }
    }

    // Null outputs: the exchange runs the same.
    SetUp();
    peer.onFrame.push_back(AckAndAnswer('*'));
    EXPECT_EQ(MandaPaqueteFiscal(0, "*", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Hex(peer.wire), Hex(kStatusFrame + kAck));
    EXPECT_EQ(Puertos[0].NroPaquete, 0x22);
}

TEST_F(Exchange, RefusedBeforeAnythingIsBuilt) {
    ArmaPaqueteFiscal(0, "b");
    // The buffer is read as text up to its first zero byte. This reference packet for another
    // command shows later that a refused command did not overwrite it.
    const Bytes before(reinterpret_cast<const char*>(Puertos[0].BufPaquete));

    // The longest frame is 499 bytes: STX, number, 492 bytes of command, ETX and four checksum
    // digits. The ESC of the new protocol takes one of the 492, which leaves 491 for the caller.
    struct Case {
        int esc;
        size_t length;
        bool refused;
    } cases[] = {{0, 492, false}, {0, 493, true}, {1, 491, false}, {1, 492, true}, {0, 5000, true}};
    for (auto& c : cases) {
        SetUp();
        ArmaPaqueteFiscal(0, "b");
        // Building the reference packet logs a message of its own, which would spoil the check for
        // exactly one message below.
        peer.log.clear();
        New_Protocol = static_cast<int16_t>(c.esc);
        peer.onFrame.push_back(AckAndAnswer('*'));
        Bytes command(c.length, 'x');
        int rc = Send(command.c_str());
        if (c.refused) {
            EXPECT_EQ(rc, -4) << c.length;
            EXPECT_TRUE(peer.wire.empty()) << c.length;
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(Puertos[0].BufPaquete)), before);
            ASSERT_EQ(peer.log.size(), 1u) << c.length;
            EXPECT_EQ(peer.log[0].first, 1);
            EXPECT_EQ(peer.log[0].second, "Comando demasiado largo: " + std::to_string(c.length) +
                                              " bytes (maximo " + std::to_string(492 - c.esc) +
                                              "). No se envia.");
            ExpectOutputsUntouched();
        } else {
            EXPECT_EQ(rc, 0) << c.length;
            ASSERT_EQ(peer.frames.size(), 1u);
            EXPECT_EQ(peer.frames[0].size(), 499u);
        }
    }

    // Handles outside 0..3: nothing built anywhere, nothing sent.
    for (int handle : {-1, 4, 1000}) {
        SetUp();
        ArmaPaqueteFiscal(0, "b");
        peer.log.clear();
        EXPECT_EQ(Send("*", handle), -4) << handle;
        EXPECT_TRUE(peer.wire.empty());
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(Puertos[0].BufPaquete)), before);
        // SetUp zeroed these buffers, so a first byte other than 0 would mean that a packet was
        // built for the wrong port.
        for (int h = 1; h < FISCAL_PORTS; ++h) EXPECT_EQ(Puertos[h].BufPaquete[0], 0) << h;
        ASSERT_EQ(peer.log.size(), 1u);
        EXPECT_EQ(peer.log[0].second, "MandaPaqueteFiscal: handler " + std::to_string(handle) +
                                          " fuera de rango (0 a 3)");
    }

    // A handle that is not open: every send fails.
    SetUp();
    EXPECT_EQ(Send("*", 1), -4);
    EXPECT_TRUE(peer.wire.empty());
    // A failed send counts as one of the three attempts to get an ACK, so the exchange ends with
    // the same message as after three time-outs.
    EXPECT_EQ(peer.count("Error enviando el comando"), 3);
    EXPECT_EQ(peer.log.back().second, "Demasiados reintentos esperando el ACK. Retorna ERROR.");
}

[[noreturn]] void AbandonOnKeepAlive(int, int) {
    throw std::runtime_error("Esc");
}

TEST_F(Exchange, KeepAliveHandlerLeavingWithAnException) {
    // A completed exchange first, so that the port number and the reported pair have values other
    // than their initial ones and a change by the abandoned commands would show.
    peer.onFrame.push_back(AckAndAnswer('*'));
    ASSERT_EQ(Send(), 0);
    ASSERT_EQ(Puertos[0].NroPaquete, 0x22);
    fiscal = 0xDEAD;
    printer = 0xBEEF;
    std::strcpy(answer, "untouched");

    // The operator gives up while the controller keeps the line busy: once while the ACK is
    // awaited, once while the answer is.
    SetKeepAliveHandler(AbandonOnKeepAlive);
    peer.onFrame.push_back(Reply("\x12"));
    EXPECT_THROW(Send(), std::runtime_error);
    peer.onFrame.push_back(Reply(kAck + "\x12"));
    EXPECT_THROW(Send(), std::runtime_error);

    EXPECT_EQ(Puertos[0].NroPaquete, 0x22);
    int sent = 0, received = 0;
    ObtenerNumeroDePaquetes(&sent, &received);
    EXPECT_EQ(sent, 0x20);
    EXPECT_EQ(received, 0x20);
    EXPECT_EQ(CommandRetries, 3);
    ExpectOutputsUntouched();

    // The controller's answer to the abandoned command is still on its way; the next command
    // flushes it and goes out with the same number.
    peer.send(Good(0x22));
    peer.onFrame.push_back(AckAndAnswer('*', Body("0000", "0600")));
    // The abandoned commands have already put bytes on the wire; only what follows this point is
    // compared.
    const size_t before = peer.wire.size();
    EXPECT_EQ(Send(), 0);
    const Bytes frame22 =
        "\x02\x22\x2A\x03"
        "0051";
    EXPECT_EQ(Hex(peer.wire.substr(before)), Hex(kAck + frame22 + kAck));
    EXPECT_EQ(fiscal, 0x0600);
    EXPECT_EQ(Puertos[0].NroPaquete, 0x24);

    // Also out of the speed search: CommandRetries is put back.
    peer.controllerBaud = 0;
    peer.onFrame.push_back(Reply("\x12"));
    EXPECT_THROW(SearchPrn(0, nullptr), std::runtime_error);
    EXPECT_EQ(CommandRetries, 3);
}

// The search sends a status request at each speed of BaudTbl in turn, with CommandRetries set to 1
// so that a silent speed costs one frame and 40 ticks. Finding 9600 after 1200, 2400 and 4800
// therefore takes 3 * 40 = 120 ticks, and the caller's count of 5 is back afterwards.
TEST_F(Exchange, SearchPrn) {
    // Found at 9600: the slower speeds are tried first.
    CommandRetries = 5;
    peer.controllerBaud = 9600;
    peer.onFrame.push_back(AckAndAnswer('*'));
    long baud = 0;
    EXPECT_EQ(SearchPrn(0, &baud), 0);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(peer.speeds, (std::vector<long>{1200, 2400, 4800, 9600}));
    EXPECT_EQ(peer.frames, std::vector<Bytes>(4, kStatusFrame));
    EXPECT_EQ(peer.ticks, 3 * 40);
    EXPECT_EQ(CommandRetries, 5);
    EXPECT_EQ(Puertos[0].NroPaquete, 0x22);
    EXPECT_EQ(peer.count("MandaPaqueteFiscal : CommandRetries 1, New_Protocol 0"), 4);
    EXPECT_EQ(peer.messages(2).front(), "Buscando Controlador Fiscal ");
    EXPECT_EQ(peer.log.back(),
              std::make_pair(2, std::string("Controlador fiscal detectado a 9600 baudios")));

    // Not found (nothing answers): every speed once, the port left at the last one.
    SetUp();
    baud = 1234;
    EXPECT_EQ(SearchPrn(0, &baud), -1);
    // The output is written only when a controller is found.
    EXPECT_EQ(baud, 1234);
    EXPECT_EQ(peer.speeds, std::vector<long>(std::begin(BaudTbl), std::end(BaudTbl)));
    EXPECT_EQ(peer.baud, 115200);
    EXPECT_EQ(peer.ticks, 8 * 40);
    EXPECT_EQ(CommandRetries, 3);
    EXPECT_EQ(peer.log.back(),
              std::make_pair(2, std::string("El controlador fiscal NO fue encontrado !")));

    // An answer with the printer-status code does not count as found.
    SetUp();
    peer.controllerBaud = 0;
    peer.onFrame.push_back(AckAndAnswer(0xA1));
    peer.onFrame.push_back(AckAndAnswer('*'));
    EXPECT_EQ(SearchPrn(0, &baud), 0);
    // The first reply, used up at 1200, makes the exchange return -9, so the search goes on and
    // accepts the second one at 2400.
    EXPECT_EQ(baud, 2400);
}

TEST_F(Exchange, Settings) {
    // SetCommandRetries returns the previous count and stores negative values unchanged; with such
    // a count an exchange sends nothing and returns -4. SetNewProtocol differs: it returns the
    // value just set, here 0xFF although the setting was 0 before.
    EXPECT_EQ(SetCommandRetries(7), 3);
    EXPECT_EQ(SetCommandRetries(-2), 7);
    EXPECT_EQ(CommandRetries, -2);
    EXPECT_EQ(SetNewProtocol(0xFF), 0xFF);
    EXPECT_EQ(New_Protocol, 0xFF);
    EXPECT_EQ(SetBaudios(0, 19200), 0);
    EXPECT_EQ(peer.baud, 19200);
}

}  // namespace
