// Spooler mode: the scan of the command directory, the wait for files dropped into it, and the
// endless loop that sends each file found.
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <algorithm>
#include <vector>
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

// The files found by the last scan, oldest first (modification time, then name).
struct Found {
    std::string real, lower;
    struct timespec mtime;
};
std::vector<Found> Candidates;
size_t NextCandidate = 0;
int ScanError = 0;  // errno of the last directory that could not be opened, or 0

// Names passed over and logged once: by name, with what identified the file then, so that a
// file that changes is looked at again. Forgotten once the name is gone from the directory.
std::map<std::string, std::string> Noted;
std::set<std::string> SeenThisScan;

// Logs message (naming the file) once for as long as the file stays as key describes it.
bool NoteOnce(const std::string& name, const std::string& key) {
    auto it = Noted.find(name);
    if (it != Noted.end() && it->second == key) return false;
    Noted[name] = key;
    return true;
}

// What a change of the file alters: size, modification and change times, inode.
std::string PassKey(const struct stat& st) {
    char text[128];
    snprintf(text, sizeof text, "%lld %lld.%09ld %lld.%09ld %llu",
             static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
             st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec,
             static_cast<unsigned long long>(st.st_ino));
    return text;
}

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
            if (e->mask & IN_IGNORED) w->wd = -1;  // the directory went away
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
        long elapsed =
            (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsed >= 1000) return;
        int r = os::WaitReadable(&w->fd, count, static_cast<int>(1000 - elapsed));
        os::ExitIfSignalled();
        if (r < 0) return;
        if (DrainEvents(w)) return;
        if (w->wd < 0) count = 0;
    }
}

// The spooler's own files, when the command directory holds them (the directory is the
// working directory): never commands, never deleted.
bool IsOwnFile(const struct stat& st) {
    for (const std::string& name : {LogFileName, RotatedLogName(LogFileName)}) {
        struct stat log;
        if (stat(name.c_str(), &log) == 0 && log.st_dev == st.st_dev && log.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// The hidden name under which a command file is sent: taken, it is no longer found by a scan.
std::string ClaimedName(const std::string& dir, const std::string& real) {
    return dir + "/." + real + ".enviando";
}

// After every record is written: the answer in place (or kept), then the command file gone.
void FinishClaimed(const std::string& claimed, const std::string& answerPath) {
    JournalAnswered();
    if (os::FileExists(TmpAnswerFile)) DeliverOrKeep(answerPath);
    if (unlink(claimed.c_str()) != 0 && errno != ENOENT)
        LogMessage(1, "No pude borrar %s: %s (no se envia de nuevo)", claimed.c_str(),
                   strerror(errno));
    else
        os::SyncDirectoryOf(claimed.c_str());
    JournalClear();
}

void SendClaimed(const std::string& claimed, const std::string& path,
                 const std::string& answerPath) {
    AnswerFile = answerPath;
    os::TextReader reader;
    if (!reader.Open(claimed.c_str())) {
        int saved = errno;
        LogMessage(1, "Error abriendo %s", path.c_str());
        LogMessage(1, "%s: %s", path.c_str(), strerror(saved));
        if (os::RenameNoReplace(claimed.c_str(), path.c_str()) == 0)
            os::SyncDirectoryOf(path.c_str());
        JournalClear();
        return;
    }
    SendLines(&reader, path.c_str(), Resume.skipRecords);
    Resume = ResumePoint{};
    reader.Close();
    FinishClaimed(claimed, answerPath);
}

}  // namespace

void TakeUpUnfinished() {
    JournalState state;
    if (!JournalLoad(&state)) return;
    RefuseIfOtherModesWork(state, 's');
    if (state.mode != 's') {  // a file mode run's progress: that run is over
        JournalClear();
        return;
    }
    AnswerFile = state.answerPath;
    if (!os::FileExists(state.readPath.c_str())) {
        // Never taken (it is still under its own name), or finished but for the journal.
        if (state.answered && os::FileExists(TmpAnswerFile)) DeliverOrKeep(state.answerPath);
        JournalClear();
        return;
    }
    if (state.answered) {
        FinishClaimed(state.readPath, state.answerPath);
        return;
    }
    PlanResume(state, CountAnswerRecords());
    LogMessage(1, "Se retoma el envio de %s despues de %d respuestas", state.cameAs.c_str(),
               Resume.skipRecords);
    SendClaimed(state.readPath, state.cameAs, state.answerPath);
}

namespace {

// Sends one file found by the scan, unless it must wait or be passed over.
void TakeCommandFile(const std::string& real, const std::string& lower,
                     const std::set<std::string>& kept) {
    std::string path = std::string(CommandDir) + "/" + real;
    std::string answerPath = AnswerFileName((std::string(CommandDir) + "/" + lower).c_str());
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    std::string key = PassKey(st);
    auto noted = Noted.find(real);
    if (noted != Noted.end() && noted->second == key) return;  // passed over, unchanged
    if (os::FileExists(answerPath.c_str()) || kept.count(answerPath) != 0) {
        // An answer of that name has not been collected: never replaced, the file waits.
        if (NoteOnce(real + "\n", "wait"))
            LogMessage(1, "%s espera a que se retire la respuesta %s", path.c_str(),
                       answerPath.c_str());
        return;
    }
    Noted.erase(real + "\n");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        Noted[real] = key;
        LogMessage(1, "Error abriendo %s", path.c_str());
        LogMessage(1, "%s: %s (se pasa por alto hasta que cambie)", path.c_str(), strerror(saved));
        return;
    }
    close(fd);
    std::string claimed = ClaimedName(CommandDir, real);
    ResetTmpAnswer();
    JournalBegin('s', claimed, path, answerPath, FileIdentity(path.c_str()));
    if (os::RenameNoReplace(path.c_str(), claimed.c_str()) != 0) {
        int saved = errno;
        JournalClear();
        Noted[real] = key;
        LogMessage(1, "No pude tomar %s: %s (no se envia)", path.c_str(), strerror(saved));
        return;
    }
    os::SyncDirectoryOf(claimed.c_str());
    SendClaimed(claimed, path, answerPath);
}

bool ScanFailed = false;

}  // namespace

void ScanCommandDirectory() {
    DeliverKeptAnswers();
    std::string lower, real;
    bool found = FirstCommandFile(CommandDir, &lower, &real);
    if (ScanError != 0) {
        // Said once, not every second; the directory may appear later.
        if (!ScanFailed) {
            LogMessage(1, "No puedo leer el directorio %s: %s", CommandDir, strerror(ScanError));
            ScanFailed = true;
        }
    } else {
        ScanFailed = false;
    }
    std::set<std::string> kept = KeptTargets();
    for (; found; found = NextCommandFile(&lower, &real)) TakeCommandFile(real, lower, kept);
}

void RunSpoolerMode() {
    SpoolerMode = true;
    TakeUpUnfinished();
    DirectoryWatch watch;
    for (;;) {
        WatchDirectory(&watch);
        CheckIdleDevice();
        ScanCommandDirectory();
        // A pending interrupt takes effect here; keys typed are not read.
        os::ExitIfSignalled();
        WaitForCommandFiles(&watch);
    }
}

bool FirstCommandFile(const char* dir, std::string* lowerName, std::string* realName) {
    Candidates.clear();
    NextCandidate = 0;
    DIR* scan = opendir(dir);
    ScanError = scan == nullptr ? errno : 0;
    if (scan == nullptr) return false;
    SeenThisScan.clear();
    while (struct dirent* e = readdir(scan)) {
        if (e->d_name[0] == '.') continue;  // hidden files (claimed ones too), "." and ".."
        std::string name = e->d_name;
        SeenThisScan.insert(name);
        struct stat st;
        if (fstatat(dirfd(scan), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string lower = Lower(e->d_name);
        if (S_ISLNK(st.st_mode)) {
            if (NoteOnce(name, PassKey(st)))
                LogMessage(0, "Se pasa por alto %s/%s: es un enlace simbolico", dir, e->d_name);
            continue;
        }
        if (!S_ISREG(st.st_mode) || IsOwnFile(st)) continue;
        size_t ans = lower.find(".ans");
        if (ans != std::string::npos) {
            // Answer files (the name ends in ".ans") are passed over without a word.
            if (ans + 4 != lower.size() && NoteOnce(name, PassKey(st)))
                LogMessage(0, "Se pasa por alto %s/%s: su nombre contiene \".ans\"", dir,
                           e->d_name);
            continue;
        }
        Candidates.push_back({name, lower, st.st_mtim});
    }
    closedir(scan);
    // Names no longer in the directory are forgotten.
    for (auto it = Noted.begin(); it != Noted.end();) {
        std::string name = it->first;
        if (!name.empty() && name.back() == '\n') name.pop_back();
        it = SeenThisScan.count(name) ? std::next(it) : Noted.erase(it);
    }
    std::sort(Candidates.begin(), Candidates.end(), [](const Found& a, const Found& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return a.real < b.real;
    });
    return NextCommandFile(lowerName, realName);
}

bool NextCommandFile(std::string* lowerName, std::string* realName) {
    if (NextCandidate >= Candidates.size()) return false;
    *lowerName = Candidates[NextCandidate].lower;
    *realName = Candidates[NextCandidate].real;
    ++NextCandidate;
    return true;
}
