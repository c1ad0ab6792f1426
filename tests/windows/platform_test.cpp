// util's Windows services: files opened binary and shared, renames that never replace, deletion,
// the names kept for devices, locks, the durable replacement, DOS text streams, and the waits.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util/dosfile.h"
#include "util/fileio.h"
#include "util/os.h"

#include <windows.h>
#undef DeleteFile  // the API's macro: os::DeleteFile is meant

namespace {

class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        dir_ = std::string(base) + "ft-platform-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir_.c_str(), nullptr);
    }
    void TearDown() override {
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string p = dir_ + "\\" + d.cFileName;
                SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(p.c_str());
            } while (FindNextFileA(h, &d));
            FindClose(h);
        }
        RemoveDirectoryA(dir_.c_str());
    }
    std::string Path(const char* name) const { return dir_ + "\\" + name; }
    std::string Read(const std::string& path) const {
        std::string text;
        EXPECT_TRUE(os::ReadWholeFile(path, &text)) << path;
        return text;
    }
    void Write(const std::string& path, const std::string& text) {
        os::Fd fd(os::OpenFile(path, os::kOpenWrite | os::kOpenCreate | os::kOpenTruncate));
        ASSERT_TRUE(fd.ok()) << path;
        ASSERT_TRUE(os::WriteAll(fd.get(), text));
    }
    std::string dir_;
};

TEST_F(Folder, FilesAreBinaryAndSharedLikePosixOnes) {
    std::string p = Path("a.txt");
    Write(p, "uno\ndos\x1a tres");
    EXPECT_EQ(Read(p), "uno\ndos\x1a tres");  // no line end or Ctrl-Z translated

    // Created exclusively: refused when it exists.
    EXPECT_LT(os::OpenFile(p, os::kOpenWrite | os::kOpenCreate | os::kOpenExclusive), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_LT(os::OpenFile(Path("missing"), os::kOpenRead), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(os::OpenFile(dir_, os::kOpenRead), 0);
    EXPECT_EQ(errno, EISDIR);

    // Two appenders: every write at the end, whatever the other did.
    os::Fd a(os::OpenFile(p, os::kOpenWrite | os::kOpenAppend));
    os::Fd b(os::OpenFile(p, os::kOpenWrite | os::kOpenAppend));
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(os::WriteAll(a.get(), "|a"));
    ASSERT_TRUE(os::WriteAll(b.get(), "|b"));
    ASSERT_TRUE(os::WriteAll(a.get(), "|A"));
    EXPECT_EQ(os::SyncFile(a.get()), 0);
    EXPECT_EQ(Read(p), "uno\ndos\x1a tres|a|b|A");

    // Open, it may still be renamed and deleted by others, as on POSIX.
    os::Fd reader(os::OpenFile(p, os::kOpenRead));
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(os::RenameNoReplace(p.c_str(), Path("b.txt").c_str()), 0);
    EXPECT_EQ(os::DeleteFile(Path("b.txt").c_str()), 0);
    // Windows keeps a deleted name until its last holder closes it (POSIX frees it at once).
    reader.Reset();
    a.Reset();
    b.Reset();
    EXPECT_FALSE(os::FileExists(Path("b.txt").c_str()));
}

TEST_F(Folder, RenamesNeverReplace) {
    Write(Path("from"), "new");
    Write(Path("to"), "old");
    EXPECT_EQ(os::RenameNoReplace(Path("from").c_str(), Path("to").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(Path("to")), "old");
    EXPECT_EQ(Read(Path("from")), "new");
    EXPECT_EQ(os::RenameNoReplace(Path("gone").c_str(), Path("other").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os::RenameNoReplace(Path("from").c_str(), Path("fresh").c_str()), 0);
    EXPECT_EQ(Read(Path("fresh")), "new");
    EXPECT_EQ(os::SyncDirectoryOf(Path("fresh").c_str()), 0);
}

// Why a name from outside must be looked at first: Windows takes these for the null device
// wherever they stand, so what is written "to the file" goes nowhere and no file is there after.
TEST_F(Folder, ADeviceNameIsNoFile) {
    for (const char* name : {"nul", "NUL.txt", "nul .log", "Nul..."}) {
        ASSERT_TRUE(os::IsReservedDeviceName(name)) << name;
        os::Fd fd(os::OpenFile(Path(name), os::kOpenWrite | os::kOpenCreate | os::kOpenTruncate));
        ASSERT_TRUE(fd.ok()) << name;
        EXPECT_TRUE(os::WriteAll(fd.get(), "venta")) << name;
        fd.Reset();
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstFileA(Path("*").c_str(), &d);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        do {
            std::string found = d.cFileName;
            EXPECT_TRUE(found == "." || found == "..") << name << " made " << found;
        } while (FindNextFileA(h, &d));
        FindClose(h);
    }
    // A name that only looks like one is a file.
    ASSERT_FALSE(os::IsReservedDeviceName("nulo.txt"));
    Write(Path("nulo.txt"), "venta");
    EXPECT_EQ(Read(Path("nulo.txt")), "venta");
}

TEST_F(Folder, ReadOnlyFilesAreDeletedAsOnPosix) {
    Write(Path("ro"), "x");
    ASSERT_TRUE(SetFileAttributesA(Path("ro").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(os::DeleteFile(Path("ro").c_str()), 0);
    EXPECT_FALSE(os::FileExists(Path("ro").c_str()));
    EXPECT_EQ(os::DeleteFile(Path("ro").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Folder, LocksAreExclusiveAndNeverWaited) {
    std::string p = Path("lock");
    os::Fd first(os::OpenFile(p, os::kOpenReadWrite | os::kOpenCreate));
    os::Fd second(os::OpenFile(p, os::kOpenReadWrite));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(os::TryLockFile(first.get()), 0);
    EXPECT_EQ(os::TryLockFile(second.get()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(os::UnlockFile(first.get()), 0);
    EXPECT_EQ(os::TryLockFile(second.get()), 0);
    first.Reset();
    os::Fd third(os::OpenFile(p, os::kOpenReadWrite));
    EXPECT_EQ(os::TryLockFile(third.get()), -1);  // still the second's
}

TEST_F(Folder, DurableReplacementAndTextStreams) {
    std::string p = Path("state");
    Write(p, "old contents, longer than the new");
    ASSERT_TRUE(os::ReplaceDurably(p, "new\n"));
    EXPECT_EQ(Read(p), "new\n");
    EXPECT_FALSE(os::FileExists(Path(".state.tmp").c_str()));

    os::Fd out(os::OpenFile(Path("t.txt"), os::kOpenWrite | os::kOpenCreate));
    ASSERT_EQ(os::WriteText(out.get(), "a\nb\n", 4), 0);
    out.Reset();
    EXPECT_EQ(Read(Path("t.txt")), "a\r\nb\r\n");
    Write(Path("z.txt"), "uno\r\ndos\x1atres\r\n");
    os::TextReader reader;
    ASSERT_TRUE(reader.Open(Path("z.txt").c_str()));
    char line[64];
    ASSERT_TRUE(reader.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "uno\n");
    ASSERT_TRUE(reader.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "dos");
    EXPECT_FALSE(reader.ReadLine(line, sizeof line));  // Ctrl-Z ends the file
    EXPECT_TRUE(reader.TextAfterCtrlZ());
}

TEST(Waits, OnHandlesAndTheWakeUp) {
    HANDLE quiet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    os::Waitable both[2] = {reinterpret_cast<os::Waitable>(quiet),
                            reinterpret_cast<os::Waitable>(set)};
    EXPECT_EQ(os::WaitAny(both, 2, 30000), 1);
    EXPECT_EQ(os::WaitAny(both, 1, 0), -1);
    os::WakeWaits();
    EXPECT_EQ(os::WaitAnyOrWoken(both, 1, 30000), -2);
    // The wake-up was taken: the next wait sees only its own handles again.
    EXPECT_EQ(os::WaitAny(both, 1, 0), -1);
    CloseHandle(quiet);
    CloseHandle(set);
}

TEST(TickClock, AdvancesAtTheBiosRate) {
    uint32_t start = os::TickCount();
    int waitMs = os::MsUntilNextTick();
    EXPECT_GE(waitMs, 1);
    EXPECT_LE(waitMs, 56);
    // A wait that lasts at least one whole tick period (about 55 ms) sees the count move.
    os::DelayMs(static_cast<unsigned>(waitMs) + 60);
    EXPECT_GT(os::TickCount(), start);
}

}  // namespace
