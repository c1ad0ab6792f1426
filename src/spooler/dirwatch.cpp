// Spooler mode: the scan of the command directory, the wait for files dropped into it, and the
// endless loop that sends each file found.
#include "spooler/dirwatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "spooler/parts.h"
#include "spooler/spooler.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileinfo.h"
#include "util/fileio.h"
#include "util/os.h"

namespace {

// What identifies an entry that is no regular file: its inode and type. Not its times: a
// directory's change with every file made in it, and it is logged once all the same.
std::string TypeKey(const os::FileInfo& st) {
    return std::to_string(st.inode) + " " + std::to_string(static_cast<int>(st.kind));
}

std::string Lower(const char* name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Why a directory entry is no command file, by its type.
const char* NotRegular(os::FileKind kind) {
    switch (kind) {
    case os::FileKind::Link: return "es un enlace simbolico";
    case os::FileKind::Fifo: return "es una FIFO";
    case os::FileKind::Device: return "es un dispositivo";
    case os::FileKind::Socket: return "es un socket";
    case os::FileKind::Directory: return "es un directorio";
    default: return "no es un archivo comun";
    }
}

// Why a name that Windows takes for a device (CON, NUL, COM1.txt, ...) is no command file: there
// it names no file, and its answer would go to the device.
constexpr const char* ReservedName = "es un nombre que Windows reserva para un dispositivo";

// The spooler's own files, when the command directory holds them (the directory is the
// working directory): never commands, never deleted.
bool IsOwnFile(const os::FileInfo& st) {
    for (const std::string& name : {LogFileName, RotatedLogName(LogFileName)}) {
        os::FileInfo log;
        if (os::LookThrough(name.c_str(), &log) == 0 && log.device == st.device &&
            log.inode == st.inode)
            return true;
    }
    return false;
}

}  // namespace

std::string PassKey(const os::FileInfo& st) {
    char text[128];
    snprintf(text, sizeof text, "%lld %lld.%09ld %lld.%09ld %llu", st.size, st.mtimeSec,
             st.mtimeNsec, st.ctimeSec, st.ctimeNsec, st.inode);
    return text;
}

bool WakesTheScan(const char* name) {
    if (name[0] == '\0' || name[0] == '.') return false;
    return Lower(name).find(".ans") == std::string::npos && strcmp(name, StatusFileName) != 0;
}

// ---- The watch ----

bool DirectoryWatch::NoteOnce(const std::string& name, const std::string& key) {
    auto it = passedOver_.find(name);
    if (it != passedOver_.end() && it->second == key) return false;
    passedOver_[name] = key;
    return true;
}

bool DirectoryWatch::Noted(const std::string& name, const std::string& key) const {
    auto it = passedOver_.find(name);
    return it != passedOver_.end() && it->second == key;
}

void DirectoryWatch::PassOver(const std::string& name, const std::string& key,
                              const std::string& path, const char* why) {
    if (NoteOnce(name, key))
        LogMessage(0, "Se pasa por alto %s: %s", util::ShowControls(path).c_str(), why);
}

bool DirectoryWatch::First(const char* dir, std::string* lowerName, std::string* realName) {
    candidates_.clear();
    next_ = 0;
    std::vector<std::string> names;
    int error = os::ListDirectory(dir, &names) != 0 ? errno : 0;
    scanFailureNew_ = error != 0 && scanError_ == 0;
    scanError_ = error;
    if (error != 0) return false;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (name[0] == '.') continue;  // hidden files (claimed ones too)
        seen.insert(name);
        std::string path = std::string(dir) + "/" + name;
        // Never looked at: on Windows the name opens the device.
        if (os::IsReservedDeviceName(name)) {
            PassOver(name, "reserved", path, ReservedName);
            continue;
        }
        os::FileInfo st;
        if (os::LookAt(path.c_str(), &st) != 0) continue;
        std::string lower = Lower(name.c_str());
        if (st.kind != os::FileKind::Regular) {
            PassOver(name, TypeKey(st), path, NotRegular(st.kind));
            continue;
        }
        if (IsOwnFile(st) || statusFile_.Is(dir, name.c_str())) continue;
        size_t ans = lower.find(".ans");
        if (ans != std::string::npos) {
            // Answer files (the name ends in ".ans") are passed over without a word.
            if (ans + 4 != lower.size() && NoteOnce(name, PassKey(st)))
                LogMessage(0, "Se pasa por alto %s/%s: su nombre contiene \".ans\"", dir,
                           util::ShowControls(name).c_str());
            continue;
        }
        candidates_.push_back({name, lower, st.mtimeSec, st.mtimeNsec});
    }
    // Names no longer in the directory are forgotten.
    for (auto it = passedOver_.begin(); it != passedOver_.end();)
        it = seen.count(it->first) ? std::next(it) : passedOver_.erase(it);
    for (auto it = waiting_.begin(); it != waiting_.end();)
        it = seen.count(*it) ? std::next(it) : waiting_.erase(it);
    std::sort(candidates_.begin(), candidates_.end(), [](const Found& a, const Found& b) {
        if (a.mtimeSec != b.mtimeSec) return a.mtimeSec < b.mtimeSec;
        if (a.mtimeNsec != b.mtimeNsec) return a.mtimeNsec < b.mtimeNsec;
        return a.real < b.real;
    });
    return Next(lowerName, realName);
}

bool DirectoryWatch::Next(std::string* lowerName, std::string* realName) {
    if (next_ >= candidates_.size()) return false;
    *lowerName = candidates_[next_].lower;
    *realName = candidates_[next_].real;
    ++next_;
    return true;
}

std::vector<std::string> DirectoryWatch::Remaining() const {
    std::vector<std::string> names;
    for (size_t i = next_ > 0 ? next_ - 1 : 0; i < candidates_.size(); ++i)
        names.push_back(candidates_[i].real);
    return names;
}

void DirectoryWatch::Watch(const char* dir) {
    changes_.Watch(dir);
}

void DirectoryWatch::WaitForFiles() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return;
        // Without a watch (or once it ended) the wait only times out.
        if (changes_.Wait(static_cast<int>(left.count()))) return;
    }
}

// ---- Spooler mode ----

namespace {

// Opens a command file for reading, once: never through a symbolic link, never waiting (a FIFO
// without a writer would block the spooler for good), and only a regular file, as the open
// descriptor shows. The file is then read from that descriptor alone, so that whatever is
// renamed in under its name meanwhile is never read. -1 with *why naming the entry's type when
// it is no regular file, or with errno when it cannot be opened.
int OpenCommandFile(const char* path, os::FileInfo* st, const char** why) {
    *why = nullptr;
    int fd = os::OpenRegularToRead(path, st);
    if (fd < 0 && st->kind != os::FileKind::Regular) *why = NotRegular(st->kind);
    return fd;
}

// The hidden name under which a command file is sent: taken, it is no longer found by a scan.
std::string ClaimedName(const std::string& dir, const std::string& real) {
    return dir + "/." + real + ".enviando";
}

// After every record is written: the answer in place (or kept), then the command file gone.
void FinishClaimed(SpoolerParts& parts, const std::string& claimed, const std::string& answerPath) {
    parts.journal.Answered();
    if (os::FileExists(TmpAnswerFile)) parts.answers.DeliverOrKeep(answerPath);
    if (os::DeleteFile(claimed.c_str()) != 0 && errno != ENOENT)
        LogMessage(1, "No pude borrar %s: %s (no se envia de nuevo)",
                   util::ShowControls(claimed).c_str(), strerror(errno));
    else
        os::SyncDirectoryOf(claimed.c_str());
    parts.journal.Clear();
}

// Sends the claimed file from fd, the descriptor it was opened with (the reader closes it).
void SendClaimed(SpoolerParts& parts, os::Fd fd, const std::string& claimed,
                 const std::string& path, const std::string& answerPath) {
    AnswerFile = answerPath;
    os::TextReader reader;
    reader.Attach(fd.Release());
    SendLines(&reader, path.c_str(), parts.journal.resume().skipRecords);
    parts.journal.resume() = ResumePoint{};
    reader.Close();
    FinishClaimed(parts, claimed, answerPath);
}

}  // namespace

void TakeUpUnfinished() {
    SpoolerParts& parts = SpoolerParts::Current();
    Journal& journal = parts.journal;
    JournalState state;
    if (!journal.Load(&state)) return;
    RefuseIfOtherModesWork(state, 's');
    if (state.mode != 's') {  // a file mode run's progress: that run is over
        journal.Clear();
        return;
    }
    AnswerFile = state.answerPath;
    os::FileInfo st;
    bool present = os::LookAt(state.readPath.c_str(), &st) == 0;
    if (state.answered) {
        // Finished but for the deletion of the file (gone already: but for the journal). The
        // answer not yet in place holds the journal's records.
        if (os::FileExists(TmpAnswerFile)) journal.Recover(state);
        if (present) {
            FinishClaimed(parts, state.readPath, state.answerPath);
            return;
        }
        if (os::FileExists(TmpAnswerFile)) parts.answers.DeliverOrKeep(state.answerPath);
        journal.Clear();
        return;
    }
    int records = journal.Recover(state);
    const char* why = nullptr;
    // Held so that it is closed whatever ends this, as every descriptor of the command files.
    os::Fd fd(present ? OpenCommandFile(state.readPath.c_str(), &st, &why) : -1);
    if (!fd.ok() || !SameFile(state.identity, st)) {
        // Taken up only as the very file that was taken: its name may since hold another one
        // (renamed in by someone who can write to the command directory).
        fd.Reset();
        if (present || records > 0) {
            LogMessage(1, "No se retoma el envio de %s: %s no es el archivo que se tomo",
                       util::ShowControls(state.cameAs).c_str(),
                       util::ShowControls(state.readPath).c_str());
            parts.status.SetLastError("No se retoma el envio de " +
                                      util::ShowControls(state.cameAs));
        }
        // The records of the lines already sent are its answer, short as it is; without any,
        // the file was never taken (it is still under its own name).
        if (records > 0) parts.answers.DeliverOrKeep(state.answerPath);
        journal.Clear();
        return;
    }
    journal.PlanResume(state, records);
    parts.statusFile.SetQueueLength(1);
    LogMessage(1, "Se retoma el envio de %s despues de %d respuestas",
               util::ShowControls(state.cameAs).c_str(), journal.resume().skipRecords);
    SendClaimed(parts, std::move(fd), state.readPath, state.cameAs, state.answerPath);
}

namespace {

enum class Outcome { Sent, Waits, PassedOver };

// Sends one file found by the scan, unless it must wait or be passed over.
Outcome TakeCommandFile(SpoolerParts& parts, const std::string& real, const std::string& lower,
                        const std::set<std::string>& kept) {
    DirectoryWatch& watch = parts.directory;
    std::string path = std::string(CommandDir) + "/" + real;
    std::string answerPath = AnswerFileName((std::string(CommandDir) + "/" + lower).c_str());
    os::FileInfo st;
    if (os::LookAt(path.c_str(), &st) != 0) return Outcome::PassedOver;
    std::string key = PassKey(st);
    if (watch.Noted(real, key)) return Outcome::PassedOver;  // unchanged
    // Something else renamed in under the name since the scan.
    if (st.kind != os::FileKind::Regular) {
        watch.PassOver(real, TypeKey(st), path, NotRegular(st.kind));
        return Outcome::PassedOver;
    }
    if (AnswerNameReserved(answerPath)) {
        watch.PassOver(real, key, path, ReservedName);
        return Outcome::PassedOver;
    }
    if (os::FileExists(answerPath.c_str()) || kept.count(answerPath) != 0) {
        // An answer of that name has not been collected: never replaced, the file waits.
        if (watch.NoteWaiting(real))
            LogMessage(1, "%s espera a que se retire la respuesta %s",
                       util::ShowControls(path).c_str(), util::ShowControls(answerPath).c_str());
        return Outcome::Waits;
    }
    watch.Taken(real);
    os::FileInfo opened;
    const char* why = nullptr;
    os::Fd fd(OpenCommandFile(path.c_str(), &opened, &why));
    if (!fd.ok() && why != nullptr) {
        os::FileInfo now;  // renamed in between the look and the open
        watch.PassOver(real, os::LookAt(path.c_str(), &now) == 0 ? TypeKey(now) : key, path, why);
        return Outcome::PassedOver;
    }
    if (!fd.ok()) {
        int saved = errno;
        watch.Note(real, key);
        LogMessage(1, "Error abriendo %s", util::ShowControls(path).c_str());
        LogMessage(1, "%s: %s (se pasa por alto hasta que cambie)",
                   util::ShowControls(path).c_str(), strerror(saved));
        parts.status.SetLastError("Error abriendo " + util::ShowControls(path) + ": " +
                                  strerror(saved));
        return Outcome::PassedOver;
    }
    std::string claimed = ClaimedName(CommandDir, real);
    parts.journal.Begin('s', claimed, path, answerPath, FileIdentity(opened));
    if (os::RenameNoReplace(path.c_str(), claimed.c_str()) != 0) {
        int saved = errno;
        fd.Reset();
        parts.journal.Clear();
        watch.Note(real, key);
        LogMessage(1, "No pude tomar %s: %s (no se envia)", util::ShowControls(path).c_str(),
                   strerror(saved));
        parts.status.SetLastError("No pude tomar " + util::ShowControls(path) + ": " +
                                  strerror(saved));
        return Outcome::PassedOver;
    }
    os::SyncDirectoryOf(claimed.c_str());
    // The name renamed must have been the file opened. Another one renamed in between the open
    // and the rename is given its name back, unsent, and the next scan looks at it.
    os::FileInfo taken;
    if (os::LookAt(claimed.c_str(), &taken) != 0 || taken.device != opened.device ||
        taken.inode != opened.inode) {
        fd.Reset();
        if (os::RenameNoReplace(claimed.c_str(), path.c_str()) == 0)
            os::SyncDirectoryOf(path.c_str());
        parts.journal.Clear();
        LogMessage(0, "%s cambio mientras se tomaba: no se envia",
                   util::ShowControls(path).c_str());
        return Outcome::Waits;
    }
    SendClaimed(parts, std::move(fd), claimed, path, answerPath);
    return Outcome::Sent;
}

// A file passed over that has not changed since.
bool PassedOverUnchanged(const DirectoryWatch& watch, const std::string& real) {
    os::FileInfo st;
    return os::LookAt((std::string(CommandDir) + "/" + real).c_str(), &st) == 0 &&
           watch.Noted(real, PassKey(st));
}

}  // namespace

void ScanCommandDirectory() {
    SpoolerParts& parts = SpoolerParts::Current();
    DirectoryWatch& watch = parts.directory;
    parts.answers.DeliverKept();
    std::string lower, real;
    bool found = watch.First(CommandDir, &lower, &real);
    // Said once, not every second; the directory may appear later.
    if (watch.scanFailureNew())
        LogMessage(1, "No puedo leer el directorio %s: %s", CommandDir,
                   strerror(watch.scanError()));
    std::set<std::string> kept = parts.answers.KeptTargets();
    // The queue: the files of this scan that are sent or wait for their answer's name, not
    // those passed over unchanged.
    size_t queued = 0;
    if (found)
        for (const std::string& name : watch.Remaining())
            if (!PassedOverUnchanged(watch, name)) ++queued;
    parts.statusFile.SetQueueLength(queued);
    for (; found; found = watch.Next(&lower, &real)) {
        bool was = !PassedOverUnchanged(watch, real);
        if (TakeCommandFile(parts, real, lower, kept) != Outcome::Waits && was) --queued;
        parts.statusFile.SetQueueLength(queued);
    }
}

void RunSpoolerMode() {
    SpoolerParts& parts = SpoolerParts::Current();
    SpoolerMode = true;
    parts.statusFile.Start(AnswerDir != nullptr ? AnswerDir : CommandDir);
    // Its thread ends before the program does.
    atexit([] { SpoolerParts::Current().statusFile.Stop(); });
    TakeUpUnfinished();
    for (;;) {
        parts.directory.Watch(CommandDir);
        CheckIdleDevice();
        ScanCommandDirectory();
        // A pending interrupt takes effect here; keys typed are not read.
        os::ExitIfSignalled();
        parts.directory.WaitForFiles();
    }
}

bool FirstCommandFile(const char* dir, std::string* lowerName, std::string* realName) {
    return SpoolerParts::Current().directory.First(dir, lowerName, realName);
}

bool NextCommandFile(std::string* lowerName, std::string* realName) {
    return SpoolerParts::Current().directory.Next(lowerName, realName);
}
