// The command directory's changes on Linux: inotify, files closed after writing and files moved
// in.
#include <sys/inotify.h>
#include <unistd.h>

#include "spooler/dirwatch.h"
#include "util/fileio.h"
#include "util/os.h"

struct DirectoryChanges::State {
    os::Fd inotify;
    int watch = -1;  // of the command directory; -1 once it went away

    // Reads the pending events; true when one of them names a file the scan would take.
    bool Drain() {
        alignas(struct inotify_event) char buf[4096];
        bool relevant = false;
        for (;;) {
            ssize_t n = read(inotify.get(), buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<struct inotify_event*>(p);
                if (e->mask & IN_IGNORED) watch = -1;  // the directory went away
                if (e->len > 0 && WakesTheScan(e->name)) relevant = true;
                p += sizeof(struct inotify_event) + e->len;
            }
        }
        return relevant;
    }
};

DirectoryChanges::DirectoryChanges() : state_(std::make_unique<State>()) {}
DirectoryChanges::~DirectoryChanges() = default;

void DirectoryChanges::Watch(const char* dir) {
    State& s = *state_;
    if (!s.inotify.ok()) s.inotify.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (s.inotify.ok() && s.watch < 0)
        s.watch = inotify_add_watch(s.inotify.get(), dir, IN_CLOSE_WRITE | IN_MOVED_TO);
}

bool DirectoryChanges::watching() const {
    return state_->inotify.ok() && state_->watch >= 0;
}

bool DirectoryChanges::Wait(int timeoutMs) {
    State& s = *state_;
    int fd = s.inotify.get();
    int r = os::WaitReadable(&fd, watching() ? 1 : 0, timeoutMs);
    os::ExitIfSignalled();
    if (r < 0) return false;
    return s.Drain();
}
