// A scripted controller in place of the port layer, in virtual time: every command frame the
// library sends is decoded and answered by the script (or by a plain good answer), and every
// byte is recorded.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::string;

struct ScriptedController {
    // Answers one command text (the bytes between the sequence number and ETX) sent with
    // sequence number seq: the bytes to deliver, -1 standing for a 40-tick silence.
    using Reaction = std::function<std::vector<int>(const Bytes& text, unsigned char seq)>;

    std::deque<Reaction> script;  // one per frame sent; none left: fallback
    Reaction fallback;            // none: a good, empty answer
    std::vector<Bytes> commands;  // every command text sent, resends included
    std::deque<int> rx;           // bytes waiting for the library
    std::vector<long> speeds;     // every speed set on the port
    long answerBaud = 0;          // 0: answers at any speed
    long baud = 9600;
    bool openFails = false;
    int opens = 0;
};

extern ScriptedController controller;
extern unsigned virtualTicks;

void ResetController();

// The parts of a controller's reaction.
std::vector<int> Ack();
std::vector<int> Frame(unsigned char seq, unsigned char code, const Bytes& body);
std::vector<int> Repeat(int byte, int count);
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b);

// ACK, then the answer with printer and fiscal status words and further fields (each field
// preceded by FS in extra), in the command's own code.
ScriptedController::Reaction Answer(const char* printer = "0000", const char* fiscal = "0000",
                                    const Bytes& extra = "", std::vector<int> before = {});
// No ACK, nothing at all.
ScriptedController::Reaction Silent();
