/*
 * Plays both the serial port and the controller behind it, in memory. SendCommand cuts the command
 * out of a frame, records it and queues the chosen reaction's bytes in controller.rx, which
 * GetByteTimed then hands out one by one. Virtual time moves only when a read meets silence, so
 * timeouts pass without real waiting. ResetController has to run first, since it installs the
 * virtual clock.
 */
#include "scripted_port.h"

#include <cstdio>
#include <cstring>

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "spooler/spooler.h"
#include "util/os.h"

ScriptedController controller;
unsigned virtualTicks = 0;

static uint32_t VirtualClock() {
    return virtualTicks;
}

void ResetController() {
    controller = ScriptedController{};
    virtualTicks = 0;
    os::SetTickSource(VirtualClock);
    memset(&Puertos[0], 0, sizeof Puertos[0]);
}

std::vector<int> Ack() {
    return {ACK};
}

std::vector<int> Frame(unsigned char seq, unsigned char code, const Bytes& body) {
    Bytes frame;
    frame += static_cast<char>(STX);
    frame += static_cast<char>(seq);
    frame += static_cast<char>(code);
    frame += body;
    frame += static_cast<char>(ETX);
    // The sum covers STX through ETX and follows as four hex digits: with STX 2, seq 0x20, code
    // 0x42, no body and ETX 3 it is "0067".
    unsigned sum = 0;
    for (unsigned char c : frame) sum += c;
    char digits[8];
    snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
    frame += digits;
    std::vector<int> out;
    // Going through unsigned char keeps bytes above 0x7F positive, so none is mistaken for the -1
    // that means silence.
    for (unsigned char c : frame) out.push_back(c);
    return out;
}

std::vector<int> Repeat(int byte, int count) {
    return std::vector<int>(static_cast<size_t>(count), byte);
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ScriptedController::Reaction Answer(const char* printer, const char* fiscal, const Bytes& extra,
                                    std::vector<int> before) {
    Bytes body = Bytes("\x1c") + printer + "\x1c" + fiscal + extra;
    return [body, before](const Bytes& text, unsigned char seq) {
        unsigned char code = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        return before + Ack() + Frame(seq, code, body);
    };
}

ScriptedController::Reaction Silent() {
    return [](const Bytes&, unsigned char) { return std::vector<int>{}; };
}

// ---- The port layer as the library and the spooler see it ----

int OpenSpoolerPort(std::string* reason) {
    ++controller.opens;
    if (controller.openFails) {
        *reason = "/dev/ttyS0: No such file or directory";
        return -1;
    }
    Puertos[0].Abierto = 1;
    Puertos[0].NroPaquete = 0x20;
    return 0;
}

void CloseSpoolerPort(int) {
    Puertos[0].Abierto = 0;
}

int GetByteTimed(int) {
    if (controller.rx.empty()) {
        virtualTicks += 40;
        return -1;
    }
    int byte = controller.rx.front();
    controller.rx.pop_front();
    // A scripted -1 is used up by one read and costs 40 ticks, so Repeat(-1, 3) delays the next
    // byte by 120.
    if (byte < 0) virtualTicks += 40;
    return byte;
}

int BufferEmpty(int) {
    return controller.rx.empty() ? 1 : 0;
}

int SendCommand(int handle, const char* text) {
    if (handle != 0 || !Puertos[0].Abierto) return -1;
    const unsigned char* frame = reinterpret_cast<const unsigned char*>(text);
    unsigned char seq = frame[1];
    // Skips STX and the sequence number, plus one more byte under New_Protocol.
    const char* start = text + (New_Protocol ? 3 : 2);
    const char* end = strchr(start, ETX);
    Bytes command(start, end != nullptr ? static_cast<size_t>(end - start) : strlen(start));
    controller.commands.push_back(command);
    ScriptedController::Reaction react = controller.fallback ? controller.fallback : Answer();
    // The script entry is consumed even if the speed check below then drops the answer; the caller
    // still gets 0 and sees only silence.
    if (!controller.script.empty()) {
        react = controller.script.front();
        controller.script.pop_front();
    }
    if (controller.answerBaud == 0 || controller.answerBaud == controller.baud)
        for (int b : react(command, seq)) controller.rx.push_back(b);
    return 0;
}

int SendByte(int handle, int) {
    return handle == 0 && Puertos[0].Abierto ? 0 : -1;
}

int SetBaudRate(int, long baud) {
    controller.baud = baud;
    controller.speeds.push_back(baud);
    return 0;
}

// Opening the port again (after its device went away) counts as an opening.
int ReopenPort(int handle, long baud, bool keepSequence, std::string* why) {
    // Saved first because OpenSpoolerPort sets the number back to 0x20.
    unsigned char sequence = Puertos[0].NroPaquete;
    int rc = OpenSpoolerPort(why);
    if (rc < 0) return rc;
    if (baud != -1) SetBaudRate(handle, baud);
    if (keepSequence) Puertos[0].NroPaquete = sequence;
    return rc;
}
