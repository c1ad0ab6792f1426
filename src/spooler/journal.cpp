// The journal of the command file under way, and the lock of the working directory.
//
// The journal ".spooler.jnl" lies in the working directory next to "TmpAns.Ans". A file's
// sending starts it afresh with one line naming the file; every step that a restart must know
// adds a line, on the disk before the step is taken:
//   F <mode> <path read> <name it came in as> <answer file> <device inode size mtime>
//   E <record> <sequence number>   the command of that record goes out with that number
//   W <record>                     its answer met a printer condition: status requests follow
//   C <record>                     its answer was unrecoverable: the documents are closed
//   L                              every record is in "TmpAns.Ans": the answer goes in place
// "TmpAns.Ans" holds one record per finished command line, so a restart skips as many lines as
// it holds records, sends the command in flight again as the same frame (same number, same
// text: a controller answers it without executing it twice), and goes on.
// Fields are separated by TAB. A name may hold any byte but NUL and '/': in the three names,
// bytes below 20h, DEL and '%' are written as %XX, so that no name can end a field or a line.
// A journal written before names were escaped recorded the file by size and mtime alone; such a
// journal is still read, its names as they stand.
#include "spooler/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fiscal/fiscal.h"
#include "spooler/spooler.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileio.h"
#include "util/os.h"

namespace {

os::Fd LockFd;  // held for as long as the program runs

}  // namespace

bool DiskSpace::Wait(const char* path, int error) {
    if (error != ENOSPC && error != EDQUOT) return false;
    if (!fullLogged_) {
        LogMessage(1, "Disco lleno escribiendo %s: no se envia nada hasta que haya lugar", path);
        fullLogged_ = true;
    }
    os::DelayMs(1000);
    return true;
}

void DiskSpace::Back() {
    if (!fullLogged_) return;
    fullLogged_ = false;
    LogMessage(1, "Hay lugar en el disco: sigue el envio");
}

Journal::Journal(ExecutionObserver& observer, DiskSpace& disk) : observer_(observer), disk_(disk) {}

// Appends one line to the journal, durably, then tells of its step; a full disk waits for room.
void Journal::Append(const std::string& line, bool truncate, char step, int record) {
    for (;;) {
        os::Fd fd(open(JournalFile,
                       O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0666));
        off_t before = fd.ok() ? lseek(fd.get(), 0, SEEK_END) : 0;
        bool ok = fd.ok() && os::WriteAll(fd.get(), line) && fdatasync(fd.get()) == 0;
        int saved = errno;
        // A line cut short is taken back, so that the next append starts a line of its own; if
        // even that fails, the journal can no longer be trusted.
        if (fd.ok() && !ok && before >= 0 && ftruncate(fd.get(), before) != 0) saved = EIO;
        fd.Reset();
        if (ok) {
            if (truncate) os::SyncDirectoryOf(JournalFile);
            disk_.Back();
            observer_.Journaled(step, record);
            return;
        }
        if (!disk_.Wait(JournalFile, saved)) {
            LogMessage(1, "No pude escribir el diario %s: %s", JournalFile, strerror(saved));
            SpoolerExit(3);
        }
    }
}

void Journal::ResetAnswers() {
    for (;;) {
        os::Fd fd(open(TmpAnswerFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd.ok()) {
            fsync(fd.get());
            fd.Reset();
            os::SyncDirectoryOf(TmpAnswerFile);
            disk_.Back();
            records_ = 0;
            return;
        }
        if (disk_.Wait(TmpAnswerFile, errno)) continue;
        LogMessage(1, "No pude abrir archivo de respuestas [%s]",
                   util::ShowControls(AnswerFile).c_str());
        SpoolerExit(3);
    }
}

void Journal::AppendRecord(const std::string& record) {
    // The record is on the disk before the next command goes out; a full disk holds the
    // sending back until there is room again.
    for (;;) {
        bool created = false;
        os::Fd fd(open(TmpAnswerFile, O_RDWR | O_CLOEXEC));
        if (!fd.ok()) {
            fd.Reset(open(TmpAnswerFile, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            created = true;
        }
        if (!fd.ok()) {
            if (disk_.Wait(TmpAnswerFile, errno)) continue;
            LogMessage(1, "No pude abrir archivo de respuestas [%s]",
                       util::ShowControls(AnswerFile).c_str());
            SpoolerExit(3);
        }
        off_t before = lseek(fd.get(), 0, SEEK_END);
        bool written =
            os::WriteText(fd.get(), record.data(), record.size()) == 0 && fsync(fd.get()) == 0;
        int saved = errno;
        if (!written && before >= 0 && ftruncate(fd.get(), before) == 0) fsync(fd.get());
        fd.Reset();
        if (written) {
            if (created) os::SyncDirectoryOf(TmpAnswerFile);
            disk_.Back();
            ++records_;
            return;
        }
        if (disk_.Wait(TmpAnswerFile, saved)) continue;
        LogMessage(1, "No pude escribir en el archivo de respuestas [%s]: %s",
                   util::ShowControls(AnswerFile).c_str(), strerror(saved));
        SpoolerExit(3);
    }
}

std::string FileIdentity(const struct stat& st) {
    char text[128];
    snprintf(text, sizeof text, "%llu %llu %lld %lld.%09ld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
             st.st_mtim.tv_nsec);
    return text;
}

std::string FileIdentity(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return "- - - -";
    return FileIdentity(st);
}

bool SameFile(const std::string& identity, const struct stat& st) {
    std::string now = FileIdentity(st);
    if (identity == now) return true;
    // An older journal's "size mtime": the last two words of ours.
    if (std::count(identity.begin(), identity.end(), ' ') != 1) return false;
    size_t cut = now.find(' ', now.find(' ') + 1);
    return identity == now.substr(cut + 1);
}

std::string EscapeJournalField(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string UnescapeJournalField(const std::string& text) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
            digit(text[i + 2]) >= 0) {
            out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Journal::Begin(char mode, const std::string& readPath, const std::string& cameAs,
                    const std::string& answerPath, const std::string& identity) {
    ResetAnswers();
    Append(std::string("F\t") + mode + "\t" + EscapeJournalField(readPath) + "\t" +
               EscapeJournalField(cameAs) + "\t" + EscapeJournalField(answerPath) + "\t" +
               identity + "\n",
           true, 'F', 0);
    on_ = true;
}

void Journal::Begin(char mode, const std::string& readPath, const std::string& cameAs,
                    const std::string& answerPath) {
    Begin(mode, readPath, cameAs, answerPath, FileIdentity(readPath.c_str()));
}

void Journal::Send(int record, int sequence) {
    if (on_)
        Append("E\t" + std::to_string(record) + "\t" + std::to_string(sequence) + "\n", false,
               'E', record);
}

void Journal::Wait(int record) {
    if (on_) Append("W\t" + std::to_string(record) + "\n", false, 'W', record);
}

void Journal::Closing(int record) {
    if (on_) Append("C\t" + std::to_string(record) + "\n", false, 'C', record);
}

void Journal::Answered() {
    if (on_) Append("L\n", false, 'L', 0);
}

void Journal::Clear() {
    on_ = false;
    resume_ = ResumePoint{};
    if (unlink(JournalFile) == 0) os::SyncDirectoryOf(JournalFile);
}

bool Journal::Load(JournalState* state) {
    *state = JournalState{};
    std::string text;
    if (!os::ReadWholeFile(JournalFile, &text)) return false;
    size_t pos = 0;
    bool haveFile = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a line cut short by a crash: never acted upon
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> f;
        for (size_t p = 0;;) {
            size_t tab = line.find('\t', p);
            f.push_back(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
            if (tab == std::string::npos) break;
            p = tab + 1;
        }
        if (f[0] == "F" && f.size() >= 6) {
            haveFile = true;
            state->mode = f[1].empty() ? '?' : f[1][0];
            state->identity = f[5];
            // Names are escaped in journals that record the device and inode too.
            bool escaped = std::count(f[5].begin(), f[5].end(), ' ') == 3;
            auto name = [&](const std::string& field) {
                return escaped ? UnescapeJournalField(field) : field;
            };
            state->readPath = name(f[2]);
            state->cameAs = name(f[3]);
            state->answerPath = name(f[4]);
        } else if (!haveFile) {
            continue;
        } else if (f[0] == "E" && f.size() == 3) {
            state->lastRecord = atoi(f[1].c_str());
            state->lastSequence = atoi(f[2].c_str());
            state->lastStep = 'E';
        } else if ((f[0] == "W" || f[0] == "C") && f.size() == 2) {
            state->lastRecord = atoi(f[1].c_str());
            state->lastStep = f[0][0];
        } else if (f[0] == "L") {
            state->answered = true;
        }
    }
    return haveFile;
}

int Journal::Recover(const JournalState&) {
    std::string text;
    if (!os::ReadWholeFile(TmpAnswerFile, &text)) return 0;
    int records = 0;
    size_t complete = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) {
        ++records;
        complete = p + 2;
    }
    if (complete < text.size()) {
        os::Fd fd(open(TmpAnswerFile, O_WRONLY | O_CLOEXEC));
        if (fd.ok() && ftruncate(fd.get(), static_cast<off_t>(complete)) == 0) fsync(fd.get());
    }
    return records;
}

void Journal::PlanResume(const JournalState& state, int records) {
    resume_ = ResumePoint{};
    resume_.active = true;
    resume_.skipRecords = records;
    records_ = records;
    on_ = true;
    if (state.lastRecord == records + 1 && state.lastStep == 'E') {
        resume_.sendRecord = state.lastRecord;
        resume_.sequence = state.lastSequence;
    } else if (state.lastRecord == records + 1 && state.lastStep == 'W') {
        resume_.waitRecord = state.lastRecord;
    } else if (state.lastRecord == records && state.lastStep == 'C') {
        resume_.closeDocuments = true;
    }
}

int LockWorkingDirectory(std::string* holder) {
    os::Fd fd(open(LockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.ok()) {
        *holder = strerror(errno);
        return -1;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_SETLK, &lock) == 0) {
        // The number is for people (the lock itself names its holder to another spooler).
        std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd.get(), 0) != 0 || !os::WriteAll(fd.get(), pid))
            LogMessage(0, "No pude anotar el proceso en %s: %s", LockFile, strerror(errno));
        LockFd = std::move(fd);
        return 0;
    }
    struct flock who = {};
    who.l_type = F_WRLCK;
    who.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_GETLK, &who) == 0 && who.l_type != F_UNLCK)
        *holder = "el proceso " + std::to_string(who.l_pid);
    else
        *holder = strerror(errno);
    return 1;
}

void RefuseIfOtherModesWork(const JournalState& state, char ownMode) {
    if (state.mode == ownMode || (state.mode != 's' && state.mode != 'h')) return;
    LogMessage(
        1, "Quedo sin terminar el envio de %s (respuestas en %s): lo termina el spooler con %s",
        util::ShowControls(state.cameAs).c_str(), TmpAnswerFile, state.mode == 's' ? "-s" : "-H");
    SpoolerExit(8);
}
