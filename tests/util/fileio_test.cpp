// Whole files: a replacement that a reader sees whole or not at all, and reads and writes that
// say why they failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/files.h"
#include "util/fileio.h"

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    ScratchDir scratch_{"fileio"};
    const std::string dir_ = scratch_.path();
};

TEST_F(FileIo, ReplaceDurablyPutsTheWholeTextInPlaceAndLeavesNothingAside) {
    const std::string path = dir_ + "/estado.json";
    ASSERT_TRUE(os::ReplaceDurably(path, "primero"));
    // Something else holding the name aside is never written through: it is replaced too.
    ASSERT_EQ(symlink("/etc/passwd", (dir_ + "/.estado.json.tmp").c_str()), 0);
    ASSERT_TRUE(os::ReplaceDurably(path, std::string(100000, 'x')));
    std::string text;
    ASSERT_TRUE(os::ReadWholeFile(path, &text));
    EXPECT_EQ(text, std::string(100000, 'x'));
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "nothing left aside";

    errno = 0;
    EXPECT_FALSE(os::ReplaceDurably(dir_ + "/no/such/dir/x", "y"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIo, ReadsAndWritesSayWhyTheyFailed) {
    std::string text = "left over";
    errno = 0;
    EXPECT_FALSE(os::ReadWholeFile(dir_ + "/missing", &text));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(text.empty());
    errno = 0;
    EXPECT_FALSE(os::ReadWholeFile(dir_, &text));  // a directory cannot be read as a file
    EXPECT_EQ(errno, EISDIR);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(os::WriteAll(fds[1], "nadie lee"));
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);

    os::Fd fd(open((dir_ + "/w").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_TRUE(fd.ok());
    EXPECT_TRUE(os::WriteAll(fd.get(), std::string(1 << 20, 'z')));
    fd.Reset();
    EXPECT_FALSE(fd.ok());
    ASSERT_TRUE(os::ReadWholeFile(dir_ + "/w", &text));
    EXPECT_EQ(text.size(), 1u << 20);
}

}  // namespace
