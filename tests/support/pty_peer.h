// A scripted controller on a pseudo-terminal: it reads command frames from the master side,
// records their texts, and answers each one as the test says (ACK and an answer frame, or NAK).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.h"

struct PeerAnswer {
    bool nak = false;  // refuse the frame
    int code = -1;     // answer's command code; -1: the command's own
    std::string body =
        "0000\x1c"
        "0000";  // status words and result fields
};

class PtyPeer {
public:
    using Policy = std::function<PeerAnswer(const std::string& text)>;

    ~PtyPeer();
    // Opens the pseudo-terminal and starts answering; the slave stays open here, so the master
    // never sees a hang-up between two users of the line.
    bool Open();
    void SetAnswer(Policy p);
    const std::string& SlavePath() const { return pty_->name; }
    int Master() const { return pty_->master; }
    void Clear();
    std::vector<std::string> Texts();

private:
    std::unique_ptr<Pty> pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> texts_;
    Policy answer_ = [](const std::string&) { return PeerAnswer{}; };

    void Serve();
    void Answer(const std::string& frame);
};
