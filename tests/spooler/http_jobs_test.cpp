// HTTP mode's JSON form of an answer: the controller's bytes, whatever they are, come out as
// valid JSON text in UTF-8.
#include <gtest/gtest.h>

#include "spooler/http.h"

namespace {

TEST(AnswerJson, GarbledStatusWordsAndCp437FieldsStayValidUtf8) {
    // A status word with bytes that are not hex (a controller that garbles its answer), and a
    // field in code page 437 (0x82: e acute).
    std::string answer = "\x95\x95\x30\x30|0600|Caf\x82\r\n";
    nlohmann::json j = httpmode::AnswerJson({"*"}, answer, false);
    std::string text;
    ASSERT_NO_THROW(text = j.dump());
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["printerStatus"]["bits"], "\u00f2\u00f200");
    EXPECT_EQ(j[0]["fields"][0], "Caf\u00e9");
}

}  // namespace
