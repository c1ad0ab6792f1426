#include "util/split.h"
#include "util/escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Splits a copy of text and returns the fields found; checks that the unused entries are empty.
std::vector<std::string> Split(std::string text, int nfields, const char* fs = nullptr) {
    const char* previous = util::setfs(fs);
    std::vector<char*> field(static_cast<size_t>(nfields), nullptr);
    int n = util::split(text.data(), field.data(), nfields);
    util::setfs(previous);
    std::vector<std::string> out;
    for (int i = 0; i < nfields; ++i) {
        EXPECT_NE(field[i], nullptr) << i;
        if (i < n)
            out.emplace_back(field[i]);
        else
            EXPECT_STREQ(field[i], "") << "entry " << i;
    }
    return out;
}

using Fields = std::vector<std::string>;

TEST(Split, Cases) {
    const char fsComma[] = ",";
    const char fsAnswer[] = {0x1C, '\n', '\0'};
    struct Case {
        std::string text;
        int nfields;
        const char* fs;
        Fields expected;
    } cases[] = {
        {"  uno  dos  tres  ", 50, nullptr, {"uno", "dos", "tres"}},
        {"uno dos tres", 2, nullptr, {"uno", "dos tres"}},
        {"uno dos tres \r\n", 2, nullptr, {"uno", "dos tres"}},  // trailing separators go
        {"uno\tdos\fcuatro\x1A", 50, nullptr, {"uno", "dos", "cuatro"}},
        {"", 5, nullptr, {}},
        {" \t\r\n\f\x1A", 5, nullptr, {}},
        {"uno,,dos", 5, fsComma, {"uno", "dos"}},
        {",uno dos,", 5, fsComma, {"uno dos"}},
        {"0000\x1C"
         "0600\x1C"
         "OK",
         10,
         fsAnswer,
         {"0000", "0600", "OK"}},
        {"a b", 0, nullptr, {}},
    };
    for (auto& c : cases)
        EXPECT_EQ(Split(c.text, c.nfields, c.fs), c.expected) << '"' << c.text << '"';
}

TEST(Split, CutsInPlace) {
    char text[] = "ab  cd";
    char* field[3];
    ASSERT_EQ(util::split(text, field, 3), 2);
    EXPECT_EQ(field[0], text);
    EXPECT_EQ(field[1], text + 4);
    EXPECT_EQ(text[2], '\0');
    EXPECT_EQ(text[3], ' ');  // only the first separator of a run is overwritten
}

TEST(Split, SeparatorSetsAndHighBytes) {
    const char fsHigh[] = {'\xB3', '\0'};
    EXPECT_EQ(Split("uno\xB3"
                    "dos",
                    5, fsHigh),
              (Fields{"uno", "dos"}));

    EXPECT_EQ(util::curfs, util::fsdefault);
    const char* previous = util::setfs(fsHigh);
    EXPECT_EQ(previous, util::fsdefault);
    EXPECT_EQ(util::isfs(0xB3), 1);
    EXPECT_EQ(util::isfs('\xB3'), 1);  // a plain (signed) char is the same byte
    EXPECT_EQ(util::isfs(' '), 0);
    EXPECT_EQ(util::isfs('\0'), 0);
    EXPECT_EQ(util::setfs(nullptr), fsHigh);
    EXPECT_EQ(util::curfs, util::fsdefault);
    EXPECT_EQ(util::isfs('\t'), 1);
    EXPECT_EQ(util::isfs(0x1A), 1);
    EXPECT_EQ(util::isfs('\0'), 0);
}

TEST(Xntoi, Values) {
    EXPECT_EQ(util::xntoi("3F", 2), 0x3F);
    EXPECT_EQ(util::xntoi("0a", 2), 10);
    EXPECT_EQ(util::xntoi("12345", 5), 0x2345);  // only the last four digits remain
    EXPECT_EQ(util::xntoi("fFfF", 4), -1);       // 16-bit result
    EXPECT_EQ(util::xntoi("7FFF", 4), 0x7FFF);
    EXPECT_EQ(util::xntoi("99", 0), 0);
    EXPECT_EQ(util::xntoi("99", -3), 0);
    EXPECT_EQ(util::xntoi("C8", 1), 12);  // reads only len characters
}

}  // namespace

namespace {

// Outside text quoted in a log line: control bytes and DEL shown, everything else (a backslash,
// code page 437 or UTF-8 bytes) kept as it is.
TEST(ShowControls, ControlBytesCannotStartALineOrAnEscapeSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/v1/jobs", "/v1/jobs"},
        {"/x\r\n01/01-00:00:00: forjado", "/x\\x0D\\x0A01/01-00:00:00: forjado"},
        {"\x1b[2J", "\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f\t", "\\x7F\\x09"},
        {"C:\\caja\\caf\xc3\xa9", "C:\\caja\\caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(util::ShowControls(c.in), c.out) << c.out;
}

// Outside text quoted in a JSON or HTTP reply stays ASCII: bytes above 7Eh are shown too, so that
// bytes that are not UTF-8 cannot make the reply invalid.
TEST(ShowAscii, EveryByteOutsidePrintableAsciiIsShown) {
    EXPECT_EQ(util::ShowAscii("utf-8"), "utf-8");
    EXPECT_EQ(util::ShowAscii("caf\xc3\xa9\r\n\x7f~"), "caf\\xC3\\xA9\\x0D\\x0A\\x7F~");
    EXPECT_EQ(util::ShowAscii(std::string("\0", 1)), "\\x00");
}

// Times in replies and in the status file: local time, ISO 8601, seconds.
TEST(LocalTimeText, IsoLocalTime) {
    std::string t = util::LocalTimeText(0);
    ASSERT_EQ(t.size(), 19u) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], 'T');
    EXPECT_EQ(t[13], ':');
    EXPECT_EQ(util::LocalTimeText(86400 * 366).substr(0, 4), "1971");
}

}  // namespace
