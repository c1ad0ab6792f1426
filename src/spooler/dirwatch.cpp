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
#include "spooler/status.h"
#include "util/dosfile.h"
#include "util/escape.h"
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
// Names whose wait for their answer to be collected has been logged; forgotten likewise.
std::set<std::string> Waiting;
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

// What identifies an entry that is no regular file: its inode and type. Not its times: a
// directory's change with every file made in it, and it is logged once all the same.
std::string TypeKey(const struct stat& st) {
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mode & S_IFMT);
}

std::string Lower(const char* name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Why a directory entry is no command file, by its type.
const char* NotRegular(mode_t mode) {
    if (S_ISLNK(mode)) return "es un enlace simbolico";
    if (S_ISFIFO(mode)) return "es una FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "es un dispositivo";
    if (S_ISSOCK(mode)) return "es un socket";
    if (S_ISDIR(mode)) return "es un directorio";
    return "no es un archivo comun";
}

// Logs once (for as long as the entry stays as key describes it) that name is passed over.
void PassOver(const std::string& name, const std::string& key, const std::string& path,
              const char* why) {
    if (NoteOnce(name, key))
        LogMessage(0, "Se pasa por alto %s: %s", util::ShowControls(path).c_str(), why);
}

// Opens a command file for reading, once: never through a symbolic link, never waiting (a FIFO
// without a writer would block the spooler for good), and only a regular file, as the open
// descriptor shows. The file is then read from that descriptor alone, so that whatever is
// renamed in under its name meanwhile is never read. -1 with *why naming the entry's type when
// it is no regular file, or with errno when it cannot be opened.
int OpenCommandFile(const char* path, struct stat* st, const char** why) {
    *why = nullptr;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) *why = NotRegular(S_IFLNK);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        *why = NotRegular(st->st_mode);
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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
            // Answers and the status file, written into the directory when it is also the
            // answer directory, wake nothing.
            if (e->len > 0 && e->name[0] != '.' &&
                Lower(e->name).find(".ans") == std::string::npos &&
                strcmp(e->name, StatusFileName) != 0)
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
        LogMessage(1, "No pude borrar %s: %s (no se envia de nuevo)",
                   util::ShowControls(claimed).c_str(), strerror(errno));
    else
        os::SyncDirectoryOf(claimed.c_str());
    JournalClear();
}

// Sends the claimed file from fd, the descriptor it was opened with (the reader closes it).
void SendClaimed(int fd, const std::string& claimed, const std::string& path,
                 const std::string& answerPath) {
    AnswerFile = answerPath;
    os::TextReader reader;
    reader.Attach(fd);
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
    struct stat st;
    bool present = lstat(state.readPath.c_str(), &st) == 0;
    if (state.answered) {
        // Finished but for the deletion of the file (gone already: but for the journal).
        if (present) {
            FinishClaimed(state.readPath, state.answerPath);
            return;
        }
        if (os::FileExists(TmpAnswerFile)) DeliverOrKeep(state.answerPath);
        JournalClear();
        return;
    }
    int records = CountAnswerRecords();
    const char* why = nullptr;
    int fd = present ? OpenCommandFile(state.readPath.c_str(), &st, &why) : -1;
    if (fd < 0 || !SameFile(state.identity, st)) {
        // Taken up only as the very file that was taken: its name may since hold another one
        // (renamed in by someone who can write to the command directory).
        if (fd >= 0) close(fd);
        if (present || records > 0) {
            LogMessage(1, "No se retoma el envio de %s: %s no es el archivo que se tomo",
                       util::ShowControls(state.cameAs).c_str(),
                       util::ShowControls(state.readPath).c_str());
            status::SetLastError("No se retoma el envio de " + util::ShowControls(state.cameAs));
        }
        // The records of the lines already sent are its answer, short as it is; without any,
        // the file was never taken (it is still under its own name).
        if (records > 0) DeliverOrKeep(state.answerPath);
        JournalClear();
        return;
    }
    PlanResume(state, records);
    SetQueueLength(1);
    LogMessage(1, "Se retoma el envio de %s despues de %d respuestas",
               util::ShowControls(state.cameAs).c_str(), Resume.skipRecords);
    SendClaimed(fd, state.readPath, state.cameAs, state.answerPath);
}

namespace {

enum class Outcome { Sent, Waits, PassedOver };

// Sends one file found by the scan, unless it must wait or be passed over.
Outcome TakeCommandFile(const std::string& real, const std::string& lower,
                        const std::set<std::string>& kept) {
    std::string path = std::string(CommandDir) + "/" + real;
    std::string answerPath = AnswerFileName((std::string(CommandDir) + "/" + lower).c_str());
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Outcome::PassedOver;
    std::string key = PassKey(st);
    auto noted = Noted.find(real);
    if (noted != Noted.end() && noted->second == key) return Outcome::PassedOver;  // unchanged
    // Something else renamed in under the name since the scan.
    if (!S_ISREG(st.st_mode)) {
        PassOver(real, TypeKey(st), path, NotRegular(st.st_mode));
        return Outcome::PassedOver;
    }
    if (os::FileExists(answerPath.c_str()) || kept.count(answerPath) != 0) {
        // An answer of that name has not been collected: never replaced, the file waits.
        if (Waiting.insert(real).second)
            LogMessage(1, "%s espera a que se retire la respuesta %s",
                       util::ShowControls(path).c_str(), util::ShowControls(answerPath).c_str());
        return Outcome::Waits;
    }
    Waiting.erase(real);
    struct stat opened;
    const char* why = nullptr;
    int fd = OpenCommandFile(path.c_str(), &opened, &why);
    if (fd < 0 && why != nullptr) {
        struct stat now;  // renamed in between the look and the open
        PassOver(real, lstat(path.c_str(), &now) == 0 ? TypeKey(now) : key, path, why);
        return Outcome::PassedOver;
    }
    if (fd < 0) {
        int saved = errno;
        Noted[real] = key;
        LogMessage(1, "Error abriendo %s", util::ShowControls(path).c_str());
        LogMessage(1, "%s: %s (se pasa por alto hasta que cambie)",
                   util::ShowControls(path).c_str(), strerror(saved));
        status::SetLastError("Error abriendo " + util::ShowControls(path) + ": " + strerror(saved));
        return Outcome::PassedOver;
    }
    std::string claimed = ClaimedName(CommandDir, real);
    ResetTmpAnswer();
    JournalBegin('s', claimed, path, answerPath, FileIdentity(opened));
    if (os::RenameNoReplace(path.c_str(), claimed.c_str()) != 0) {
        int saved = errno;
        close(fd);
        JournalClear();
        Noted[real] = key;
        LogMessage(1, "No pude tomar %s: %s (no se envia)", util::ShowControls(path).c_str(),
                   strerror(saved));
        status::SetLastError("No pude tomar " + util::ShowControls(path) + ": " + strerror(saved));
        return Outcome::PassedOver;
    }
    os::SyncDirectoryOf(claimed.c_str());
    // The name renamed must have been the file opened. Another one renamed in between the open
    // and the rename is given its name back, unsent, and the next scan looks at it.
    struct stat taken;
    if (lstat(claimed.c_str(), &taken) != 0 || taken.st_dev != opened.st_dev ||
        taken.st_ino != opened.st_ino) {
        close(fd);
        if (os::RenameNoReplace(claimed.c_str(), path.c_str()) == 0)
            os::SyncDirectoryOf(path.c_str());
        JournalClear();
        LogMessage(0, "%s cambio mientras se tomaba: no se envia",
                   util::ShowControls(path).c_str());
        return Outcome::Waits;
    }
    SendClaimed(fd, claimed, path, answerPath);
    return Outcome::Sent;
}

bool ScanFailed = false;

// A file passed over that has not changed since.
bool PassedOverUnchanged(const std::string& real) {
    auto noted = Noted.find(real);
    struct stat st;
    return noted != Noted.end() &&
           lstat((std::string(CommandDir) + "/" + real).c_str(), &st) == 0 &&
           noted->second == PassKey(st);
}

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
    // The queue: the files of this scan that are sent or wait for their answer's name, not
    // those passed over unchanged.
    size_t queued = 0;
    for (size_t i = NextCandidate - (found ? 1 : 0); i < Candidates.size(); ++i)
        if (!PassedOverUnchanged(Candidates[i].real)) ++queued;
    SetQueueLength(queued);
    for (; found; found = NextCommandFile(&lower, &real)) {
        bool was = !PassedOverUnchanged(real);
        if (TakeCommandFile(real, lower, kept) != Outcome::Waits && was) --queued;
        SetQueueLength(queued);
    }
}

void RunSpoolerMode() {
    SpoolerMode = true;
    StartStatusFile(AnswerDir != nullptr ? AnswerDir : CommandDir);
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
        if (!S_ISREG(st.st_mode)) {
            PassOver(name, TypeKey(st), std::string(dir) + "/" + name, NotRegular(st.st_mode));
            continue;
        }
        if (IsOwnFile(st) || IsStatusFile(dir, e->d_name)) continue;
        size_t ans = lower.find(".ans");
        if (ans != std::string::npos) {
            // Answer files (the name ends in ".ans") are passed over without a word.
            if (ans + 4 != lower.size() && NoteOnce(name, PassKey(st)))
                LogMessage(0, "Se pasa por alto %s/%s: su nombre contiene \".ans\"", dir,
                           util::ShowControls(name).c_str());
            continue;
        }
        Candidates.push_back({name, lower, st.st_mtim});
    }
    closedir(scan);
    // Names no longer in the directory are forgotten.
    for (auto it = Noted.begin(); it != Noted.end();)
        it = SeenThisScan.count(it->first) ? std::next(it) : Noted.erase(it);
    for (auto it = Waiting.begin(); it != Waiting.end();)
        it = SeenThisScan.count(*it) ? std::next(it) : Waiting.erase(it);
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
