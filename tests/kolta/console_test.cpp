// The console on a real pseudo-terminal: raw mode, key decoding to the PC's codes, and the
// code page 437 conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "util/codepage.h"
#include "util/console.h"

namespace {

// Reads what the child wrote until `until` appears or 3 seconds pass.
std::string ReadUntil(int fd, const std::string& until) {
    std::string got;
    for (int i = 0; i < 300 && got.find(until) == std::string::npos; ++i) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(KoltaConsole, KeysDecodedToPcCodes) {
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!os::ConsoleOpen()) _exit(3);
        struct termios t;
        tcgetattr(0, &t);
        std::printf("raw=%d isig=%d\n", (t.c_lflag & (ICANON | ECHO)) == 0,
                    (t.c_lflag & ISIG) != 0);
        std::fflush(stdout);
        for (;;) {
            int k = os::Getch();
            std::printf("%d ", k);
            std::fflush(stdout);
            if (k == 'q') break;
        }
        os::ConsoleClose();
        tcgetattr(0, &t);
        std::printf("\nrestored=%d\n", (t.c_lflag & ICANON) != 0);
        std::fflush(stdout);
        _exit(0);
    }
    EXPECT_NE(ReadUntil(master, "\n").find("raw=1 isig=1"), std::string::npos);
    struct Step {
        const char* bytes;
        const char* codes;
    } steps[] = {
        {"\x1b[6~", "0 81 "},    // PgDn
        {"\x1b[5~", "0 73 "},    // PgUp
        {"\x1b[A", "0 72 "},     // Up, xterm
        {"\x1bOB", "0 80 "},     // Down, application mode
        {"\x1bOP", "0 59 "},     // F1
        {"\x1b[1;5C", "0 77 "},  // Ctrl+Right: the plain key
        {"\x1b", "27 "},         // a lone Esc, after a short pause
        {"\r", "13 "},
        {"\x7f", "8 "},        // the terminal's erase key
        {"\xc3\xb1", "164 "},  // ñ in code page 437
        {"\xe2\x82\xac"
         "a",
         "97 "},               // € has no code page 437 form: refused
        {"\x1b[99~b", "98 "},  // an unknown sequence is dropped
    };
    for (const Step& s : steps) {
        ASSERT_EQ(write(master, s.bytes, std::strlen(s.bytes)),
                  static_cast<ssize_t>(std::strlen(s.bytes)));
        EXPECT_EQ(ReadUntil(master, s.codes), s.codes);
    }
    ASSERT_EQ(write(master, "q", 1), 1);
    EXPECT_NE(ReadUntil(master, "restored=").find("113 \r\nrestored=1"), std::string::npos);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(master);
}

TEST(KoltaConsole, CodePageConversions) {
    std::string cp;
    EXPECT_TRUE(util::Utf8ToCp437("Peña °", &cp));
    EXPECT_EQ(cp,
              "Pe\xa4"
              "a \xf8");
    EXPECT_FALSE(util::Utf8ToCp437("5€", &cp));
    // Malformed UTF-8 is refused, never read as another character: an overlong form of NUL, '/'
    // or 'ñ', a surrogate, a code beyond 10FFFFh, a lone continuation byte, a cut sequence.
    for (std::string bad : {std::string("a\xC0\x80", 3), std::string("\xC0\xAF"),
                            std::string("\xE0\x83\xB1"), std::string("\xED\xA0\x80"),
                            std::string("\xF4\x90\x80\x80"), std::string("\x80"),
                            std::string("\xC3")}) {
        std::string what;
        EXPECT_FALSE(util::Utf8ToCp437(bad, &cp, &what)) << bad;
        EXPECT_EQ(what.rfind("bytes que no son UTF-8", 0), 0u) << what;
    }
    // Well-formed, even beyond the code page: refused for the character, not for the bytes.
    for (const char* beyond : {"€", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
        std::string what;
        EXPECT_FALSE(util::Utf8ToCp437(beyond, &cp, &what)) << beyond;
        EXPECT_EQ(what.rfind("el caracter", 0), 0u) << what;
    }

    char u[16];
    os::Cp437ToUtf8("\x80\xa4\xe1", u, sizeof u);
    EXPECT_STREQ(u, "Çñß");
    char tight[4];
    os::Cp437ToUtf8("a\xa4\xa4", tight, sizeof tight);  // whole characters only
    EXPECT_STREQ(tight, "añ");
    EXPECT_EQ(os::Utf8Width("Página"), 6);
}

}  // namespace
