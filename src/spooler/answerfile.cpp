// Answer files: the name of a command file's answer file, and putting the temporary answer file
// in place as that file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "spooler/answers.h"
#include "spooler/spooler.h"
#include "spooler/status.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileinfo.h"
#include "util/fileio.h"

std::string AnswerFileName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const char* dir = AnswerDir != nullptr ? AnswerDir : CommandDir != nullptr ? CommandDir : ".";
    std::string name = std::string(dir) + "/" + base;
    size_t lastSlash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > lastSlash) name.erase(dot);
    return name + ".ans";
}

bool AnswerNameReserved(const std::string& answerPath) {
    size_t slash = answerPath.find_last_of("/\\");
    return os::IsReservedDeviceName(slash == std::string::npos ? answerPath
                                                               : answerPath.substr(slash + 1));
}

int PutAnswerInPlace(const std::string& target) {
    return MoveAnswerInPlace(TmpAnswerFile, target);
}

namespace {

// The records of an answer file are on the disk before it takes another name: while a file is
// sent they reach the disk in the journal, not in the file itself.
void SyncRecords(const char* path) {
    os::Fd fd(os::OpenFile(path, os::kOpenRead));
    if (fd.ok()) os::SyncFile(fd.get());
}

}  // namespace

int MoveAnswerInPlace(const char* from, const std::string& target) {
    SyncRecords(from);
    if (os::RenameNoReplace(from, target.c_str()) == 0) {
        os::SyncDirectoryOf(target.c_str());
        os::SyncDirectoryOf(from);
        return 0;
    }
    if (errno != EXDEV) return -1;
    // The answer directory lies on another file system: copy under a name the scan passes
    // over, make it durable, link it into place (never replacing), then drop the original.
    std::string text;
    if (!os::ReadWholeFile(from, &text)) return -1;
    std::string part = target + ".part";
    os::DeleteFile(part.c_str());
    os::Fd out(os::OpenFile(part, os::kOpenWrite | os::kOpenCreate | os::kOpenExclusive));
    bool ok = out.ok() && os::WriteAll(out.get(), text) && os::SyncFile(out.get()) == 0;
    out.Reset();
    ok = ok && os::HardLink(part.c_str(), target.c_str()) == 0;
    int saved = errno;
    os::DeleteFile(part.c_str());
    if (!ok) {
        errno = saved;
        return -1;
    }
    os::SyncDirectoryOf(target.c_str());
    os::DeleteFile(from);
    return 0;
}

namespace {

constexpr const char* KeptPrefix = "TmpAns.";
constexpr const char* KeptSuffix = ".Ans";
constexpr const char* TargetSuffix = ".dst";  // beside a kept answer: where it is to go

// A name of the working directory for records that could not be put in place.
std::string KeptName() {
    for (unsigned n = 1;; ++n) {
        std::string name = KeptPrefix + std::to_string(n) + KeptSuffix;
        if (!os::FileExists(name.c_str()) && !os::FileExists((name + TargetSuffix).c_str()))
            return name;
    }
}

// Kept answers: kept name -> target, as their ".dst" files say.
std::vector<std::pair<std::string, std::string>> KeptAnswers() {
    std::vector<std::pair<std::string, std::string>> kept;
    std::vector<std::string> names;
    if (os::ListDirectory(".", &names) != 0) return kept;
    for (const std::string& name : names) {
        std::string tail = std::string(KeptSuffix) + TargetSuffix;
        if (name.compare(0, strlen(KeptPrefix), KeptPrefix) != 0 || name.size() <= tail.size() ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string answer = name.substr(0, name.size() - strlen(TargetSuffix));
        std::string target;
        os::ReadWholeFile(name, &target);
        if (!target.empty() && target.back() == '\n') target.pop_back();
        if (target.empty()) continue;
        if (!os::FileExists(answer.c_str())) {  // delivered; its note was left behind
            os::DeleteFile(name.c_str());
            continue;
        }
        kept.emplace_back(answer, target);
    }
    return kept;
}

}  // namespace

AnswerDelivery::AnswerDelivery(DiskSpace& disk, status::Board& status, Journal& journal)
    : disk_(disk), status_(status), journal_(journal) {}

void AnswerDelivery::ReplaceOrExit(const std::string& target) {
    SyncRecords(TmpAnswerFile);
    if (os::RenameReplacing(TmpAnswerFile, target.c_str()) == 0) {
        os::SyncDirectoryOf(target.c_str());
        return;
    }
    int saved = errno;
    if (saved == EXDEV) {  // another file system: the old answer goes first, then a copy
        os::DeleteFile(target.c_str());
        if (PutAnswerInPlace(target) == 0) return;
        saved = errno;
    }
    std::string kept = KeptName();
    if (os::RenameReplacing(TmpAnswerFile, kept.c_str()) == 0)
        os::SyncDirectoryOf(kept.c_str());
    else
        kept = TmpAnswerFile;
    LogMessage(1, "No pude dejar la respuesta en %s: %s. Las respuestas quedan en %s",
               util::ShowControls(target).c_str(), strerror(saved), kept.c_str());
    journal_.Clear();
    SpoolerExit(3);
}

bool AnswerDelivery::DeliverOrKeep(const std::string& target) {
    if (PutAnswerInPlace(target) == 0) return true;
    int saved = errno;
    if (!os::FileExists(TmpAnswerFile)) return true;
    std::string kept = KeptName();
    // The note of where it goes is on the disk before the answer takes its kept name.
    while (!os::ReplaceDurably(kept + TargetSuffix, target + "\n"))
        if (!disk_.Wait(kept.c_str(), errno)) break;
    if (os::RenameReplacing(TmpAnswerFile, kept.c_str()) == 0) os::SyncDirectoryOf(kept.c_str());
    LogMessage(1, "No pude dejar la respuesta en %s: %s. Queda en %s hasta poder dejarla",
               util::ShowControls(target).c_str(), strerror(saved), kept.c_str());
    status_.SetLastError("No pude dejar la respuesta en " + util::ShowControls(target) + ": " +
                         strerror(saved));
    noted_.insert(kept);
    return false;
}

std::set<std::string> AnswerDelivery::KeptTargets() {
    std::set<std::string> targets;
    for (auto& [answer, target] : KeptAnswers()) targets.insert(target);
    return targets;
}

void AnswerDelivery::DeliverKept() {
    for (auto& [answer, target] : KeptAnswers()) {
        if (MoveAnswerInPlace(answer.c_str(), target) == 0) {
            os::DeleteFile((answer + TargetSuffix).c_str());
            os::SyncDirectoryOf(answer.c_str());
            LogMessage(1, "Respuesta %s entregada en %s", answer.c_str(),
                       util::ShowControls(target).c_str());
            noted_.erase(answer);
        } else if (noted_.insert(answer).second) {
            LogMessage(
                1, "La respuesta %s espera para quedar en %s: %s", answer.c_str(),
                util::ShowControls(target).c_str(),
                os::FileExists(target.c_str()) ? "hay una respuesta sin retirar" : strerror(errno));
        }
    }
}
