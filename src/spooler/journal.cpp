// The journal of the command file (or HTTP job) under way, and the lock of the working directory.
//
// The journal ".spooler.jnl" lies in the working directory next to "TmpAns.Ans". A file's
// sending starts it afresh with one line naming the file; every step that a restart must know
// adds a line, on the disk before the step is taken:
//   F <mode> <path read> <name it came in as> <answer file> <device inode size mtime> R
//   R <record> <the record>         a record of "TmpAns.Ans", as it is written there
//   E <record> <sequence number>    the command of that record goes out with that number
//   W <record>                      its answer met a printer condition: status requests follow
//   C <record>                      its answer was unrecoverable: the documents are closed
//   L                               every record is written: the answer goes in place
// One synced write a command: a record is appended to "TmpAns.Ans" as soon as it is made (for
// whoever reads that file meanwhile), without a sync of its own; the records not yet in the
// journal go into it with the next step, in the same append and the same fdatasync. So before
// command N+1 goes out, record N and the step for N+1 are on the disk, which is all a restart
// needs: it makes "TmpAns.Ans" hold exactly the journal's records (rebuilt from them when they
// differ), skips as many command lines, sends the command in flight again as the same frame (same
// number, same text: a controller answers it without executing it twice), and goes on. A record
// that had not reached the journal is dropped with the others after it: its command, the last one
// sent, goes out again as the same frame, since nothing was sent after it.
// Fields are separated by TAB. A name may hold any byte but NUL and '/', a record any byte but
// NUL: in the names and the records, bytes below 20h, DEL and '%' are written as %XX, so that
// none can end a field or a line.
// Journals of earlier versions are still read. Without the final R of the F line the records
// were synced to "TmpAns.Ans" one by one and are counted there. A journal written before names
// were escaped recorded the file by size and mtime alone; its names are read as they stand.
#include "spooler/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fiscal/fiscal.h"
#include "spooler/spooler.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileinfo.h"
#include "util/fileio.h"
#include "util/os.h"

namespace {

os::Fd LockFd;  // held for as long as the program runs

}  // namespace

bool DiskSpace::Wait(const char* path, int error) {
    if (!os::NoRoom(error)) return false;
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

std::string AnswerFileBytes(const std::string& records) {
    std::string text;
    for (char c : records) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

namespace {

// The journal is written ahead with zero bytes, this much at a time, so that a step overwrites
// space the file already has: its fdatasync then changes no metadata and commits nothing of the
// file system's but the step. The first zero byte ends the journal.
constexpr off_t WrittenAhead = 4096;

}  // namespace

// Appends lines (the records not yet in the journal, then the step's line) to the journal in one
// write and one fdatasync, then tells of the step; a full disk waits for room. Written at the end
// of what is known to be whole, so that a line cut short by a failed write is written over.
void Journal::Append(const std::string& line, char step, int record) {
    std::string text = pending_ + line;
    off_t end = end_ + static_cast<off_t>(text.size());
    std::string write = text;
    if (end > ahead_) write.append(static_cast<size_t>(WrittenAhead), '\0');
    for (;;) {
        bool ok = fd_.ok() && lseek(fd_.get(), end_, SEEK_SET) == end_ &&
                  os::WriteAll(fd_.get(), write) && os::SyncFileData(fd_.get()) == 0;
        int saved = fd_.ok() ? errno : EBADF;
        if (ok) {
            end_ = end;
            ahead_ = std::max(ahead_, end_ + static_cast<off_t>(write.size() - text.size()));
            pending_.clear();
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

// Starts the journal afresh with its first line, durably.
void Journal::Start(const std::string& line) {
    for (;;) {
        fd_.Reset(os::OpenFile(JournalFile, os::kOpenWrite | os::kOpenCreate | os::kOpenTruncate));
        std::string write = line + std::string(static_cast<size_t>(WrittenAhead), '\0');
        bool ok = fd_.ok() && os::WriteAll(fd_.get(), write) && os::SyncFileData(fd_.get()) == 0;
        int saved = errno;
        if (ok) {
            os::SyncDirectoryOf(JournalFile);
            end_ = static_cast<off_t>(line.size());
            ahead_ = static_cast<off_t>(write.size());
            pending_.clear();
            on_ = true;
            disk_.Back();
            observer_.Journaled('F', 0);
            return;
        }
        fd_.Reset();
        if (!disk_.Wait(JournalFile, saved)) {
            LogMessage(1, "No pude escribir el diario %s: %s", JournalFile, strerror(saved));
            SpoolerExit(3);
        }
    }
}

void Journal::ResetAnswers() {
    for (;;) {
        os::Fd fd(
            os::OpenFile(TmpAnswerFile, os::kOpenWrite | os::kOpenCreate | os::kOpenTruncate));
        if (fd.ok()) {
            os::SyncFile(fd.get());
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
    // A full disk holds the sending back until there is room again. While a file is journaled
    // the record reaches the disk with the journal's next step; else (one command of the command
    // line) it is synced here.
    for (;;) {
        bool created = false;
        os::Fd fd(os::OpenFile(TmpAnswerFile, os::kOpenReadWrite));
        if (!fd.ok()) {
            fd.Reset(os::OpenFile(TmpAnswerFile,
                                  os::kOpenReadWrite | os::kOpenCreate | os::kOpenTruncate));
            created = true;
        }
        if (!fd.ok()) {
            if (disk_.Wait(TmpAnswerFile, errno)) continue;
            LogMessage(1, "No pude abrir archivo de respuestas [%s]",
                       util::ShowControls(AnswerFile).c_str());
            SpoolerExit(3);
        }
        off_t before = lseek(fd.get(), 0, SEEK_END);
        bool written = os::WriteText(fd.get(), record.data(), record.size()) == 0 &&
                       (on_ || os::SyncFile(fd.get()) == 0);
        int saved = errno;
        if (!written && before >= 0 && os::TruncateFile(fd.get(), before) == 0 && !on_)
            os::SyncFile(fd.get());
        fd.Reset();
        if (written) {
            if (created && !on_) os::SyncDirectoryOf(TmpAnswerFile);
            disk_.Back();
            ++records_;
            if (on_) {
                std::string line = record.substr(0, record.size() - 1);  // its line feed
                pending_ +=
                    "R\t" + std::to_string(records_) + "\t" + EscapeJournalField(line) + "\n";
            }
            return;
        }
        if (disk_.Wait(TmpAnswerFile, saved)) continue;
        LogMessage(1, "No pude escribir en el archivo de respuestas [%s]: %s",
                   util::ShowControls(AnswerFile).c_str(), strerror(saved));
        SpoolerExit(3);
    }
}

std::string FileIdentity(const os::FileInfo& st) {
    char text[128];
    snprintf(text, sizeof text, "%llu %llu %lld %lld.%09ld", st.device, st.inode, st.size,
             st.mtimeSec, st.mtimeNsec);
    return text;
}

std::string FileIdentity(const char* path) {
    os::FileInfo st;
    if (os::LookThrough(path, &st) != 0) return "- - - -";
    return FileIdentity(st);
}

bool SameFile(const std::string& identity, const os::FileInfo& st) {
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

namespace {

std::string FileLine(char mode, const std::string& readPath, const std::string& cameAs,
                     const std::string& answerPath, const std::string& identity) {
    return std::string("F\t") + mode + "\t" + EscapeJournalField(readPath) + "\t" +
           EscapeJournalField(cameAs) + "\t" + EscapeJournalField(answerPath) + "\t" + identity +
           "\tR\n";
}

}  // namespace

void Journal::Begin(char mode, const std::string& readPath, const std::string& cameAs,
                    const std::string& answerPath, const std::string& identity) {
    ResetAnswers();
    Start(FileLine(mode, readPath, cameAs, answerPath, identity));
}

void Journal::Begin(char mode, const std::string& readPath, const std::string& cameAs,
                    const std::string& answerPath) {
    Begin(mode, readPath, cameAs, answerPath, FileIdentity(readPath.c_str()));
}

void Journal::Send(int record, int sequence) {
    if (on_)
        Append("E\t" + std::to_string(record) + "\t" + std::to_string(sequence) + "\n", 'E',
               record);
}

void Journal::Wait(int record) {
    if (on_) Append("W\t" + std::to_string(record) + "\n", 'W', record);
}

void Journal::Closing(int record) {
    if (on_) Append("C\t" + std::to_string(record) + "\n", 'C', record);
}

void Journal::Answered() {
    if (on_) Append("L\n", 'L', 0);
}

void Journal::Clear() {
    on_ = false;
    resume_ = ResumePoint{};
    pending_.clear();
    fd_.Reset();
    if (unlink(JournalFile) == 0) os::SyncDirectoryOf(JournalFile);
}

bool Journal::Load(JournalState* state) {
    *state = JournalState{};
    std::string text;
    if (!os::ReadWholeFile(JournalFile, &text)) return false;
    text.erase(std::min(text.find('\0'), text.size()));  // what was written ahead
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
            state->recordsJournaled = f.size() >= 7 && f[6] == "R";
            // Names are escaped in journals that record the device and inode too.
            bool escaped =
                state->recordsJournaled || std::count(f[5].begin(), f[5].end(), ' ') == 3;
            auto name = [&](const std::string& field) {
                return escaped ? UnescapeJournalField(field) : field;
            };
            state->readPath = name(f[2]);
            state->cameAs = name(f[3]);
            state->answerPath = name(f[4]);
        } else if (!haveFile) {
            continue;
        } else if (f[0] == "R" && f.size() == 3) {
            // Records come in their order; one out of it ends what can be trusted.
            if (atoi(f[1].c_str()) != static_cast<int>(state->records.size()) + 1) break;
            state->records.push_back(UnescapeJournalField(f[2]));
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

int Journal::Recover(const JournalState& state) {
    std::string text;
    bool present = os::ReadWholeFile(TmpAnswerFile, &text);
    if (state.recordsJournaled) {
        // The journal's records are what "TmpAns.Ans" holds; records after them (not yet in the
        // journal) are dropped, and a file that lost some of them with the power is rebuilt.
        std::string records;
        for (const std::string& record : state.records) records += record + "\n";
        std::string expected = AnswerFileBytes(records);
        if (text.compare(0, expected.size(), expected) == 0) {
            if (text.size() > expected.size()) {
                os::Fd fd(os::OpenFile(TmpAnswerFile, os::kOpenWrite));
                if (!fd.ok() ||
                    os::TruncateFile(fd.get(), static_cast<long long>(expected.size())) != 0)
                    present = false;  // rebuilt below
            }
        } else {
            present = false;
        }
        if (!present) {
            while (!os::ReplaceDurably(TmpAnswerFile, expected)) {
                int saved = errno;
                if (disk_.Wait(TmpAnswerFile, saved)) continue;
                LogMessage(1, "No pude escribir en el archivo de respuestas [%s]: %s",
                           util::ShowControls(AnswerFile).c_str(), strerror(saved));
                SpoolerExit(3);
            }
        }
        return static_cast<int>(state.records.size());
    }
    // An earlier version's journal: the records were synced one by one to "TmpAns.Ans".
    if (!present) return 0;
    int records = 0;
    size_t complete = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) {
        ++records;
        complete = p + 2;
    }
    if (complete < text.size()) {
        os::Fd fd(os::OpenFile(TmpAnswerFile, os::kOpenWrite));
        if (fd.ok() && os::TruncateFile(fd.get(), static_cast<long long>(complete)) == 0)
            os::SyncFile(fd.get());
    }
    return records;
}

void Journal::PlanResume(const JournalState& state, int records) {
    resume_ = ResumePoint{};
    resume_.active = true;
    resume_.skipRecords = records;
    records_ = records;
    std::string lastStep;
    if (state.lastRecord == records + 1 && state.lastStep == 'E') {
        resume_.sendRecord = state.lastRecord;
        resume_.sequence = state.lastSequence;
        lastStep = "E\t" + std::to_string(state.lastRecord) + "\t" +
                   std::to_string(state.lastSequence) + "\n";
    } else if (state.lastRecord == records + 1 && state.lastStep == 'W') {
        resume_.waitRecord = state.lastRecord;
        lastStep = "W\t" + std::to_string(state.lastRecord) + "\n";
    } else if (state.lastRecord == records && state.lastStep == 'C') {
        resume_.closeDocuments = true;
        lastStep = "C\t" + std::to_string(state.lastRecord) + "\n";
    }
    // The journal written anew in this version's layout, in one step: the file, the records
    // that "TmpAns.Ans" now holds, and the step taken up. A line cut short at its end, or an
    // earlier version's layout, is gone with it.
    std::vector<std::string> held = state.records;
    if (!state.recordsJournaled) {  // an earlier version's: the records as the file holds them
        std::string file;
        os::ReadWholeFile(TmpAnswerFile, &file);
        for (size_t p = 0, end; (end = file.find("\r\n", p)) != std::string::npos; p = end + 2)
            held.push_back(file.substr(p, end - p));
    }
    std::string text =
        FileLine(state.mode, state.readPath, state.cameAs, state.answerPath, state.identity);
    for (int i = 0; i < records && i < static_cast<int>(held.size()); ++i)
        text += "R\t" + std::to_string(i + 1) + "\t" +
                EscapeJournalField(held[static_cast<size_t>(i)]) + "\n";
    text += lastStep;
    while (!os::ReplaceDurably(JournalFile, text)) {
        int saved = errno;
        if (disk_.Wait(JournalFile, saved)) continue;
        LogMessage(1, "No pude escribir el diario %s: %s", JournalFile, strerror(saved));
        SpoolerExit(3);
    }
    fd_.Reset(os::OpenFile(JournalFile, os::kOpenWrite));
    end_ = ahead_ = static_cast<off_t>(text.size());
    pending_.clear();
    on_ = true;
}

int LockWorkingDirectory(std::string* holder) {
    os::Fd fd(os::OpenFile(LockFile, os::kOpenReadWrite | os::kOpenCreate));
    if (!fd.ok()) {
        *holder = strerror(errno);
        return -1;
    }
    if (os::TryLockFile(fd.get()) == 0) {
        // The number is for people (the lock itself names its holder to another spooler).
        std::string pid = std::to_string(getpid()) + "\n";
        if (os::TruncateFile(fd.get(), 0) != 0 || !os::WriteAll(fd.get(), pid))
            LogMessage(0, "No pude anotar el proceso en %s: %s", LockFile, strerror(errno));
        LockFd = std::move(fd);
        return 0;
    }
    int refused = errno;
    long pid = os::LockHolder(fd.get());
    if (pid > 0)
        *holder = "el proceso " + std::to_string(pid);
    else if (refused == EWOULDBLOCK)
        *holder = "otro programa";  // where the system does not say which
    else
        *holder = strerror(refused);
    return 1;
}

void RefuseIfOtherModesWork(const JournalState& state, char ownMode) {
    if (state.mode == ownMode || (state.mode != 's' && state.mode != 'h')) return;
    LogMessage(
        1, "Quedo sin terminar el envio de %s (respuestas en %s): lo termina el spooler con %s",
        util::ShowControls(state.cameAs).c_str(), TmpAnswerFile, state.mode == 's' ? "-s" : "-H");
    SpoolerExit(8);
}
