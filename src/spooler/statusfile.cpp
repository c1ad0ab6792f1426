// Spooler mode's status file: what HTTP mode's status says, for an integrator who only drops
// files. "spooler-estado.json" in the answer directory holds the device's state, the printer
// condition, the warnings, the last error, the files waiting and the time it was written. A
// thread of its own writes it (aside, fsync, rename) after every change and at least once a
// minute, so that a stale time says the spooler is gone, and so that no command waits for it.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "spooler/spooler.h"
#include "spooler/status.h"
#include "spooler/statusfile.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileinfo.h"
#include "util/fileio.h"
#include "util/os.h"

using nlohmann::json;

struct StatusFile::Writer {
    std::mutex mu;
    std::condition_variable cv;
    bool dirty = true;  // the first pass writes at once
    bool stop = false;
    size_t queue = 0;
    bool portOpened = false;
    std::string dir, path;
    bool failureLogged = false;
    std::chrono::milliseconds heartbeat{60000};
    std::thread thread;
};

namespace {

bool SameDirectory(const std::string& a, const std::string& b) {
    os::FileInfo ia, ib;
    return os::LookThrough(a.c_str(), &ia) == 0 && os::LookThrough(b.c_str(), &ib) == 0 &&
           ia.device == ib.device && ia.inode == ib.inode;
}

}  // namespace

std::string StatusFileText(const status::Facts& facts, const std::string& port, const char* device,
                           size_t queue, long pid, const std::string& time) {
    auto text = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    json s = {{"time", time},
              {"pid", pid},
              {"port", port},
              {"device", device},
              {"printerCondition", text(facts.condition)},
              {"warnings", facts.warnings},
              {"queue", queue}};
    s["lastError"] = facts.lastError.empty()
                         ? json(nullptr)
                         : json({{"time", facts.lastErrorTime}, {"text", facts.lastError}});
    // Texts that are not UTF-8 (a device's or a file's name) keep the file valid JSON.
    return s.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

StatusFile::StatusFile(status::Board& board) : board_(board) {}

StatusFile::~StatusFile() {
    Stop();
}

void StatusFile::Start(const std::string& dir, int heartbeatMs) {
    if (writer_ != nullptr) return;
    writer_ = std::make_unique<Writer>();
    Writer* w = writer_.get();
    w->heartbeat = std::chrono::milliseconds(heartbeatMs);
    w->dir = dir;
    w->path = dir + "/" + StatusFileName;
    w->portOpened = PortOpened;
    status::Board* board = &board_;
    w->thread = os::StartWorker([w, board] {
        std::unique_lock<std::mutex> lock(w->mu);
        for (;;) {
            w->cv.wait_for(lock, w->heartbeat, [w] { return w->dirty || w->stop; });
            if (w->stop) return;
            w->dirty = false;
            size_t queue = w->queue;
            const char* device = w->portOpened ? "ok" : "closed";
            lock.unlock();
            status::Facts facts = board->Snapshot();
            if (facts.lineFailing) device = "gone";
            std::string text =
                StatusFileText(facts, PortArgument, device, queue, getpid(), util::LocalTimeNow());
            int error = os::ReplaceDurably(w->path, text) ? 0 : errno;
            lock.lock();
            if (error != 0 && !w->failureLogged) {
                lock.unlock();
                LogMessage(1, "No pude escribir el estado en %s: %s",
                           util::ShowControls(w->path).c_str(), strerror(error));
                lock.lock();
            }
            w->failureLogged = error != 0;
        }
    });
    board_.SetListener([this] { Notify(); });
}

void StatusFile::Notify() {
    if (writer_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(writer_->mu);
        writer_->portOpened = PortOpened;
        writer_->dirty = true;
    }
    writer_->cv.notify_one();
}

void StatusFile::Stop() {
    if (writer_ == nullptr) return;
    board_.SetListener(nullptr);
    {
        std::lock_guard<std::mutex> lock(writer_->mu);
        writer_->stop = true;
    }
    writer_->cv.notify_one();
    writer_->thread.join();
    writer_.reset();
}

void StatusFile::SetQueueLength(size_t files) {
    if (writer_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(writer_->mu);
        if (writer_->queue == files && writer_->portOpened == PortOpened) return;
        writer_->queue = files;
    }
    Notify();
}

bool StatusFile::Is(const char* dir, const char* name) const {
    return writer_ != nullptr && strcmp(name, StatusFileName) == 0 &&
           SameDirectory(dir, writer_->dir);
}
