// How often the spooler waits for the disk: one synced write a command. This program's own
// fsync and fdatasync stand in front of the C library's (they make the same system calls) and
// count every call by the name of the file or directory synced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "scripted_port.h"
#include "spooler/spooler.h"

namespace {

bool Counting = false;
std::map<std::string, int> Syncs;  // by the base name of what was synced

void Count(int fd) {
    if (!Counting) return;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    ++Syncs[path.substr(path.rfind('/') + 1)];
}

}  // namespace

extern "C" int fsync(int fd) {
    Count(fd);
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    Count(fd);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

using SyncTest = SpoolerTest;

std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "B\x1c" + std::to_string(i) + "\r\n";
    return text;
}

// The syncs of sending a file of `lines` command lines in a mode, the port already open.
std::map<std::string, int> SyncsOf(int lines, bool spoolerMode) {
    Syncs.clear();
    if (spoolerMode) {
        WriteFile("in/lote.txt", Lines(lines));
        Counting = true;
        ScanCommandDirectory();
        Counting = false;
        EXPECT_EQ(Occurrences(ReadFile("out/lote.ans"), "\r\n"), static_cast<size_t>(lines));
        std::remove("out/lote.ans");
    } else {
        WriteFile("lote", Lines(lines));
        Counting = true;
        RunFileMode("lote", false);
        Counting = false;
        EXPECT_EQ(Occurrences(ReadFile("lote.ans"), "\r\n"), static_cast<size_t>(lines));
    }
    return Syncs;
}

// Every command costs one synced write, the journal's: the record of the command before it and
// the step that announces it reach the disk together. What a file costs besides (its journal
// begun and cleared, its answer put in place) does not grow with its lines.
TEST_F(SyncTest, OneSyncedWriteACommandInTheJournal) {
    for (bool spoolerMode : {false, true}) {
        SCOPED_TRACE(spoolerMode ? "spooler mode" : "file mode");
        ResetController();
        NewParts();
        SpoolerMode = spoolerMode;
        CommandDir = spoolerMode ? "in" : nullptr;
        AnswerDir = spoolerMode ? "out" : nullptr;
        mkdir("in", 0755);
        mkdir("out", 0755);
        char first[] = "*";
        ExecuteCommand(first);  // the port opened, the controller brought to a known state
        std::map<std::string, int> few = SyncsOf(10, spoolerMode);
        std::map<std::string, int> many = SyncsOf(40, spoolerMode);
        EXPECT_EQ(many[".spooler.jnl"] - few[".spooler.jnl"], 30);
        many.erase(".spooler.jnl");
        few.erase(".spooler.jnl");
        EXPECT_EQ(many, few) << "nothing else grows with the lines";
    }
}

}  // namespace
