// A scripted controller on a pseudo-terminal: it reads command frames from the master side,
// records their texts, and answers each one as the test says (ACK and an answer frame, or NAK).
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The default answers with ACK and a frame carrying the command's own code. When nak is set, code
// and body go unused.
struct PeerAnswer {
    bool nak = false;          // refuse the frame
    int code = -1;             // answer's command code; -1: the command's own
    // The literal is split because a hex escape takes every hex digit after it: \x1c0000 would be
    // read as one escape.
    std::string body = "0000\x1c" "0000";   // status words and result fields
};

// After Open, the thread running Serve does the reading and answering, while the test changes the
// policy and collects texts from its own thread. m_ guards texts_ and answer_, the two members
// both sides touch.
class PtyPeer {
public:
    using Policy = std::function<PeerAnswer(const std::string& text)>;
    // A new policy applies from the next frame. It runs on the serving thread with m_ held, so it
    // must not call SetAnswer, Clear or Texts on this object: the mutex is not recursive and would
    // deadlock.
    void SetAnswer(Policy p) {
        std::lock_guard<std::mutex> lock(m_);
        answer_ = std::move(p);
    }

    bool Open() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        slave_ = ptsname(master_);
        keep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);   // the master never hangs up
        thread_ = std::thread([this] { Serve(); });
        return keep_ >= 0;
    }
    ~PtyPeer() {
        // The thread is joined before the descriptors close, so it cannot poll a closed or reused
        // number. The 20 ms poll timeout in Serve bounds how long an idle thread takes to see
        // stop_.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (keep_ >= 0) ::close(keep_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& SlavePath() const { return slave_; }
    int Master() const { return master_; }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_);
        texts_.clear();
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_);
        return texts_;
    }

private:
    int master_ = -1, keep_ = -1;
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> texts_;
    Policy answer_ = [](const std::string&) { return PeerAnswer{}; };

    void Send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::write(master_, s.data() + off, s.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    // The parsing state lives outside the loop, so a frame may arrive split over several reads.
    void Serve() {
        std::string frame;
        int digits = -1;     // checksum digits still to come after ETX; -1 while in the text
        bool inFrame = false;
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            unsigned char buf[512];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                unsigned char c = buf[i];
                if (!inFrame) {
                    if (c == 0x02) {
                        inFrame = true;
                        frame.assign(1, '\x02');
                        digits = -1;
                    }
                    continue;
                }
                frame += static_cast<char>(c);
                // ETX starts a count of 4, and the fourth character after it completes the frame.
                // The digits are collected but not compared with a sum.
                if (digits < 0 && c == 0x03) digits = 4;
                else if (digits > 0 && --digits == 0) {
                    inFrame = false;
                    Answer(frame);
                }
            }
        }
    }

    void Answer(const std::string& frame) {
        bool esc = frame.size() > 2 && frame[2] == '\x1b';
        size_t start = esc ? 3 : 2;
        std::string text = frame.substr(start, frame.find('\x03', start) - start);
        PeerAnswer a;
        {
            // The text is recorded before anything is sent, so a test that has received the reply
            // finds it in Texts().
            std::lock_guard<std::mutex> lock(m_);
            texts_.push_back(text);
            a = answer_(text);
        }
        if (a.nak) {
            Send("\x15");
            return;
        }
        std::string out = "\x02";
        out += frame[1];
        if (esc) out += '\x1b';
        out += static_cast<char>(a.code >= 0 ? a.code : (text.empty() ? 0 : text[0]));
        out += '\x1c';
        out += a.body;
        out += '\x03';
        // The sum runs from STX through ETX. For text "*" after a space, the default answer adds
        // up to 519, sent as "0207"; the ACK in front is not counted.
        unsigned sum = 0;
        for (unsigned char c : out) sum += c;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04x", sum & 0xFFFF);
        Send("\x06" + out + digits);
    }
};
