// The command directory's change notice (inotify on Linux, ReadDirectoryChangesW on Windows): a
// file renamed in or written wakes the wait at once, the spooler's own names (hidden, answers,
// the status file) do not, and a directory that cannot be watched only times out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "spooler/dirwatch.h"
#include "spooler/statusfile.h"

namespace {

namespace fs = std::filesystem;

class ChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("ft-watch-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(dir_));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // name written aside and renamed in, as an integrator drops a file.
    void Drop(const std::string& name) {
        fs::path aside = dir_ / ".aside";
        std::ofstream(aside, std::ios::binary) << "*\r\n";
        fs::rename(aside, dir_ / name);
    }
    fs::path dir_;
};

// A bound no change needs: a wait that ends only at it has missed the change.
constexpr int kBoundMs = 60000;

TEST_F(ChangesTest, FileRenamedInWakesTheWaitAndTheSpoolersOwnNamesDoNot) {
    DirectoryChanges changes;
    changes.Watch(dir_.string().c_str());
    ASSERT_TRUE(changes.watching());
    for (const std::string name : {".oculto", "venta.ans", "VENTA.ANS", StatusFileName}) {
        Drop(name);
        EXPECT_FALSE(changes.Wait(300)) << name;
    }
    std::thread dropper([&] { Drop("venta.txt"); });
    auto start = std::chrono::steady_clock::now();
    bool woken = false;
    while (!woken && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kBoundMs))
        woken = changes.Wait(kBoundMs);
    dropper.join();
    EXPECT_TRUE(woken) << "the wait ended at its bound: the change was missed";
}

TEST_F(ChangesTest, DirectoryThatCannotBeWatchedOnlyTimesOut) {
    DirectoryChanges changes;
    changes.Watch((dir_ / "missing").string().c_str());
    EXPECT_FALSE(changes.watching());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(changes.Wait(200));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(WakesTheScan, CommandFileNamesOnly) {
    EXPECT_TRUE(WakesTheScan("venta.txt"));
    EXPECT_TRUE(WakesTheScan("VENTA"));
    EXPECT_FALSE(WakesTheScan(".venta.txt.enviando"));
    EXPECT_FALSE(WakesTheScan("venta.ans"));
    EXPECT_FALSE(WakesTheScan("venta.Ans.txt"));
    EXPECT_FALSE(WakesTheScan(StatusFileName));
    EXPECT_FALSE(WakesTheScan(""));
}

}  // namespace
