/*
 * Plays the far end of the serial line for the fiscal tests, with all its state in the one global
 * peer. SendCommand records the outgoing frame and runs the next queued reaction, which may put
 * bytes into rx; GetByteTimed then drains rx and moves the virtual clock, so a time-out costs no
 * real time. ResetPeer has to come before a new script, or leftovers of the last one stay queued.
 */
#include "peer.h"

#include "fiscal/fiscal.h"
#include "support/frame.h"

#include <cstdarg>
#include <cstdio>

Peer peer;

void ResetPeer() {
    peer = Peer{};
}

void Peer::send(const Bytes& bytes, long delay) {
    for (unsigned char c : bytes) {
        rx.push_back({c, delay});
        // Only the first byte carries the delay; the rest follow it without a gap.
        delay = 0;
    }
}

void Peer::quiet(long t) {
    rx.push_back({-1, t});
}

std::vector<std::string> Peer::messages(int level) const {
    std::vector<std::string> out;
    for (auto& [l, text] : log)
        if (level == 0 || l == level) out.push_back(text);
    return out;
}

int Peer::count(const std::string& text) const {
    int n = 0;
    for (auto& entry : log) n += entry.second == text;
    return n;
}

Bytes Body(const char* printer, const char* fiscal, const Bytes& extra) {
    return Bytes("\x1c") + printer + "\x1c" + fiscal + extra;
}

Peer::Reaction AckAndAnswer(unsigned char code, const Bytes& body) {
    return [code, body](const Bytes& frame) {
        // An ESC after STX and the packet number marks the ESC framing, and the answer is built in
        // the same framing.
        bool esc = frame.size() > 2 && static_cast<unsigned char>(frame[2]) == ESC;
        peer.send(Bytes(1, static_cast<char>(ACK)));
        peer.send(FiscalFrame(static_cast<unsigned char>(frame[1]),
                              Bytes(1, static_cast<char>(code)) + body, esc, Digits::Upper));
    };
}

Peer::Reaction Reply(const Bytes& bytes) {
    return [bytes](const Bytes&) { peer.send(bytes); };
}

Peer::Reaction Silence() {
    return [](const Bytes&) {};
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (unsigned char c : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", c);
        out += cell;
    }
    return out;
}

// ---- the port layer, as the library sees it ----

int GetByteTimed(int) {
    while (!peer.rx.empty()) {
        Peer::Incoming& next = peer.rx.front();
        // A gap of 40 or more uses up one time-out per call: a byte with delay 100 gives -1 twice,
        // leaving 60 and then 20, and the third call returns it.
        if (next.delay >= 40) {
            next.delay -= 40;
            peer.ticks += 40;
            // Spent silence is dropped here, while a real byte stays with delay 0 for the next
            // call.
            if (next.byte < 0 && next.delay == 0) peer.rx.pop_front();
            return -1;
        }
        peer.ticks += next.delay;
        int byte = next.byte;
        peer.rx.pop_front();
        if (byte >= 0) return byte;
        // Quiet shorter than a time-out: the wait goes on for the next byte.
    }
    peer.ticks += 40;
    return -1;
}

int BufferEmpty(int) {
    // Looks without moving the clock; a byte still behind a delay counts as not arrived.
    return peer.rx.empty() || peer.rx.front().delay > 0 || peer.rx.front().byte < 0 ? 1 : 0;
}

int SendCommand(int handle, const char* text) {
    if (handle < 0 || handle >= FISCAL_PORTS || !Puertos[handle].Abierto) return -1;
    Bytes frame(text);
    peer.wire += frame;
    peer.frames.push_back(frame);
    // At the wrong speed the frame is still recorded, but its reaction stays queued for a later
    // frame.
    bool heard = peer.controllerBaud == 0 || peer.controllerBaud == peer.baud;
    if (heard && !peer.onFrame.empty()) {
        // Taken off the queue before it runs, so a reaction can change onFrame without destroying
        // itself.
        Peer::Reaction react = std::move(peer.onFrame.front());
        peer.onFrame.pop_front();
        react(frame);
    }
    return 0;
}

int SendByte(int handle, int byte) {
    if (handle < 0 || handle >= FISCAL_PORTS || !Puertos[handle].Abierto) return -1;
    if (peer.sendByteFailures > 0) {
        --peer.sendByteFailures;
        return -1;
    }
    peer.wire += static_cast<char>(byte);
    return 0;
}

int SetBaudRate(int, long baud) {
    peer.baud = baud;
    peer.speeds.push_back(baud);
    return 0;
}

void FISdebug(int level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    peer.log.emplace_back(level, text);
}
