// Answer files put in place: "TmpAns.Ans" becomes the answer file of the file or run it holds.
// What cannot be put in place is kept in the working directory, with a note of where it goes,
// and delivered as soon as it can be.
#pragma once
#include <set>
#include <string>

#include "spooler/journal.h"
#include "spooler/status.h"

// Puts "TmpAns.Ans" (or from) in place as target, never replacing an existing file, durably.
// 0, or -1 with errno.
int PutAnswerInPlace(const std::string& target);
int MoveAnswerInPlace(const char* from, const std::string& target);

class AnswerDelivery {
public:
    AnswerDelivery(DiskSpace& disk, status::Board& status, Journal& journal);

    // Spooler mode: puts "TmpAns.Ans" in place; when it cannot, keeps it in the working directory
    // with a note of where it goes, logs it, and returns false.
    bool DeliverOrKeep(const std::string& target);
    // Tries again to put every kept answer in place.
    void DeliverKept();
    // The answer files the kept answers wait to become.
    std::set<std::string> KeptTargets();
    // File and single-command modes: puts "TmpAns.Ans" in place, replacing an existing file; on
    // failure keeps the records under a name of their own in the working directory, logs it, and
    // ends with status 3.
    void ReplaceOrExit(const std::string& target);

private:
    DiskSpace& disk_;
    status::Board& status_;
    Journal& journal_;
    std::set<std::string> noted_;  // kept answers whose wait has been logged
};
