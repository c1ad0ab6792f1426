// Spooler mode: the scan of the command directory, the wait for files dropped into it, and the
// endless loop that sends each file found.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spooler/spooler.h"
#include "util/dosfile.h"
#include "util/os.h"

namespace {

// ---- Directory scan ----

DIR* ScanDir = nullptr;
int ScanError = 0;      // errno of the last directory that could not be opened, or 0

std::string Lower(const char* name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// ---- Spooler mode's wait: one second, or less when a file is closed in or moved into the
// command directory ----

struct DirectoryWatch {
    int fd = -1;
    int wd = -1;
};

void WatchDirectory(DirectoryWatch* w) {
    if (w->fd < 0) w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd >= 0 && w->wd < 0)
        w->wd = inotify_add_watch(w->fd, CommandDir, IN_CLOSE_WRITE | IN_MOVED_TO);
}

// Reads the pending events; true when one of them names a file the scan would take.
bool DrainEvents(DirectoryWatch* w) {
    alignas(struct inotify_event) char buf[4096];
    bool relevant = false;
    for (;;) {
        ssize_t n = read(w->fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<struct inotify_event*>(p);
            if (e->mask & IN_IGNORED) w->wd = -1;   // the directory went away
            if (e->len > 0 && e->name[0] != '.' && Lower(e->name).find(".ans") == std::string::npos)
                relevant = true;
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    return relevant;
}

void WaitForCommandFiles(DirectoryWatch* w) {
    int count = w->fd >= 0 && w->wd >= 0 ? 1 : 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsed >= 1000) return;
        int r = os::WaitReadable(&w->fd, count, static_cast<int>(1000 - elapsed));
        os::ExitIfSignalled();
        if (r < 0) return;
        if (DrainEvents(w)) return;
        if (w->wd < 0) count = 0;
    }
}

}  // namespace

void RunSpoolerMode() {
    SpoolerMode = true;
    DirectoryWatch watch;
    bool scanFailed = false;
    for (;;) {
        WatchDirectory(&watch);
        std::string lower, real;
        bool found = FirstCommandFile(CommandDir, &lower, &real);
        if (ScanError != 0) {
            // Said once, not every second; the directory may appear later.
            if (!scanFailed) {
                LogMessage(1, "No puedo leer el directorio %s: %s", CommandDir, strerror(ScanError));
                scanFailed = true;
            }
        } else {
            scanFailed = false;
        }
        for (; found; found = NextCommandFile(&lower, &real)) {
            std::string path = std::string(CommandDir) + "/" + real;
            std::string answerPath = std::string(CommandDir) + "/" + lower;
            SendCommandFile(path.c_str(), answerPath.c_str());
            os::DeleteFile(path.c_str());
            PutAnswerInPlace(AnswerFile);
        }
        // A pending interrupt takes effect here; keys typed are not read.
        os::ExitIfSignalled();
        WaitForCommandFiles(&watch);
    }
}

bool FirstCommandFile(const char* dir, std::string* lowerName, std::string* realName) {
    if (ScanDir != nullptr) closedir(ScanDir);
    ScanDir = opendir(dir);
    ScanError = ScanDir == nullptr ? errno : 0;
    return NextCommandFile(lowerName, realName);
}

// The spooler's own log and its rotated generation, when the command directory holds them
// (the directory is the working directory): never commands, never deleted.
static bool IsOwnLogFile(const struct stat& st) {
    for (const std::string& name : {LogFileName, RotatedLogName(LogFileName)}) {
        struct stat log;
        if (stat(name.c_str(), &log) == 0 && log.st_dev == st.st_dev && log.st_ino == st.st_ino)
            return true;
    }
    return false;
}

bool NextCommandFile(std::string* lowerName, std::string* realName) {
    if (ScanDir == nullptr) return false;
    while (struct dirent* e = readdir(ScanDir)) {
        if (e->d_name[0] == '.') continue;   // hidden files, "." and ".."
        struct stat st;
        if (fstatat(dirfd(ScanDir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (IsOwnLogFile(st)) continue;
        std::string lower = Lower(e->d_name);
        if (lower.find(".ans") != std::string::npos) continue;
        *lowerName = lower;
        *realName = e->d_name;
        return true;
    }
    closedir(ScanDir);
    ScanDir = nullptr;
    return false;
}
