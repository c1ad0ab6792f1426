/*
 * Cuts the byte stream from the master into frames on a thread of its own, and answers each as
 * soon as its last checksum digit is in. The mutex covers the recorded texts and the policy, which
 * tests may change while the thread runs.
 */
#include "support/pty_peer.h"

#include <poll.h>
#include <unistd.h>

#include "support/frame.h"

PtyPeer::~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool PtyPeer::Open() {
    pty_ = std::make_unique<Pty>();
    if (!pty_->ok()) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void PtyPeer::SetAnswer(Policy p) {
    std::lock_guard<std::mutex> lock(m_);
    answer_ = std::move(p);
}

void PtyPeer::Clear() {
    std::lock_guard<std::mutex> lock(m_);
    texts_.clear();
}

std::vector<std::string> PtyPeer::Texts() {
    std::lock_guard<std::mutex> lock(m_);
    return texts_;
}

void PtyPeer::Serve() {
    std::string frame;
    int digits = -1;  // checksum digits still to come after ETX; -1 while in the text
    bool inFrame = false;
    while (!stop_) {
        pollfd p = {pty_->master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;  // the time-out only looks at stop_
        unsigned char buf[512];
        ssize_t n = ::read(pty_->master, buf, sizeof buf);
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
            // The four bytes after ETX are counted, not checked. Frame and count outlive a read,
            // so a frame may arrive in pieces.
            if (digits < 0 && c == 0x03)
                digits = 4;
            else if (digits > 0 && --digits == 0) {
                inFrame = false;
                Answer(frame);
            }
        }
    }
}

void PtyPeer::Answer(const std::string& frame) {
    bool esc = frame.size() > 2 && frame[2] == '\x1b';
    // In 02 20 1b 41 03 the text starts at 3 and is "A"; without the ESC it starts at 2.
    size_t start = esc ? 3 : 2;
    std::string text = frame.substr(start, frame.find('\x03', start) - start);
    PeerAnswer a;
    {
        std::lock_guard<std::mutex> lock(m_);
        texts_.push_back(text);
        // The policy runs under the mutex, so it must not call SetAnswer, Clear or Texts.
        a = answer_(text);
    }
    if (a.nak) {
        pty_->Send("\x15");
        return;
    }
    std::string body(1, static_cast<char>(a.code >= 0 ? a.code : (text.empty() ? 0 : text[0])));
    body += '\x1c';
    body += a.body;
    // The command's sequence number and ESC variant are repeated in the answer.
    pty_->Send("\x06" + FiscalFrame(frame[1], body, esc));
}
