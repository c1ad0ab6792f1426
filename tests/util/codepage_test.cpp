// UTF-8 from outside to code page 437: every character the code page has, and a refusal that
// names the character or the bytes (and the line) for anything else.
#include <gtest/gtest.h>

#include <string>

#include "util/codepage.h"
#include "util/console.h"

namespace {

TEST(CodePage, EveryCharacterOfTheCodePageGoesBackToItsByte) {
    std::string all, expected;
    for (int c = 1; c < 256; ++c) {
        all += os::Cp437CharToUtf8(static_cast<unsigned char>(c));
        expected += static_cast<char>(c);
    }
    std::string out;
    ASSERT_TRUE(util::Utf8ToCp437(all, &out));
    EXPECT_EQ(out, expected);
    // NUL and the other ASCII controls pass as they are: what may travel is the caller's rule.
    ASSERT_TRUE(util::Utf8ToCp437(std::string("a\0b\x02", 4), &out));
    EXPECT_EQ(out, std::string("a\0b\x02", 4));
}

TEST(CodePage, RefusedTextSaysWhatAndNeverBecomesAnotherCharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::string said;  // part of the reason given
    } cases[] = {
        {"euro sign, not in the code page", "5\xe2\x82\xac", "\"\xe2\x82\xac\""},
        {"a Latin-1 byte", "Caf\xe9", "\\xE9"},
        {"overlong NUL", std::string("a\xc0\x80", 3), "\\xC0\\x80"},
        {"overlong STX", "a\xc0\x82", "\\xC0\\x82"},
        {"overlong e acute in three bytes", "\xe0\x83\xa9", "\\xE0\\x83\\xA9"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"cut short at the end", "Caf\xc3", "\\xC3"},
        {"continuation byte alone", "\x82", "\\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out, what;
        EXPECT_FALSE(util::Utf8ToCp437(c.text, &out, &what));
        EXPECT_NE(what.find(c.said), std::string::npos) << what;
    }
}

TEST(CodePage, LineByLineNamesTheFirstLineThatCannotBeConverted) {
    std::string out, what;
    int line = -1;
    ASSERT_TRUE(util::Utf8LinesToCp437("Caf\xc3\xa9\r\nPe\xc3\xb1" "a\n", &out, &line, &what));
    EXPECT_EQ(out, "Caf\x82\r\nPe\xa4" "a\n");
    EXPECT_EQ(line, 0);
    EXPECT_FALSE(util::Utf8LinesToCp437("uno\n\ndos \xe2\x82\xac\ntres \xff\n", &out, &line, &what));
    EXPECT_EQ(line, 3);
    EXPECT_NE(what.find("\xe2\x82\xac"), std::string::npos) << what;
}

}  // namespace
