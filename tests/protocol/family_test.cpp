// The family from the answers to "*" and to the version query, as both programs decide it.
#include "protocol/family.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Version numbers 1 to 4 are the known families; 1 and 2 use one command set and 3 and 4 the
// other, which IsVexo tells apart. The cases 0, 5 and -1 hold both functions to their edges: a
// number just outside the range, or a negative one, must give no name and false, so neither may
// index a table unchecked.
TEST(Family, NamesAndCommandSetsOfTheFourVersions) {
    const struct {
        int version;
        const char* name;
        bool vexo;
    } cases[] = {{0, nullptr, false},     {1, "829", false},       {2, "MX7/830", false},
                 {3, "QTR/LK-50V", true}, {4, "QTR/N-740V", true}, {5, nullptr, false},
                 {-1, nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        if (c.name) {
            EXPECT_STREQ(protocol::FamilyName(c.version), c.name);
        } else {
            // No family is a null pointer, not an empty string, so a caller has to test the name
            // before printing it.
            EXPECT_EQ(protocol::FamilyName(c.version), nullptr);
        }
        EXPECT_EQ(protocol::IsVexo(c.version), c.vexo);
    }
}

// An answer text written with '|' for FS.
std::string Fs(std::string text) {
    for (char& c : text)
        if (c == '|') c = '\x1c';
    return text;
}

// Fields are counted as the splitter counts them: a run of separators is one, and separators
// at either end count for nothing.
TEST(Family, AnswerFieldsAreCountedAsTheSplitterCountsThem) {
    std::string many;
    // Sixty fields go in and 50 is the count expected below: counting stops at 50 however long the
    // answer is.
    for (int i = 0; i < 60; ++i) many += "1|";
    const struct {
        std::string answer;
        int fields;
    } cases[] = {
        {"", 0},
        {"||\n", 0},
        {"0000|0600|12", 3},
        {"0000|0600|12|", 3},
        {"|0000||0600\n12", 3},
        {"0000|0600|12|0600|34", 5},
        {many, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The string made by Fs lives until the end of this full expression, long enough for the
        // call to read through its pointer.
        EXPECT_EQ(protocol::AnswerFieldCount(Fs(c.answer).c_str()), c.fields);
    }
}

TEST(Family, IdentifiedFromTheStatusAnswerAndTheVersionQuery) {
    const std::string three = "0000|0600|00000012";
    const std::string five = "0000|0600|00000012|0600|00000034";
    // Bit 3 of the fiscal word (0x0008) is the unrecognised command; with it set, the number of
    // status fields decides between families 1 (three) and 2 (five).
    const std::string unknownCommand = "0000|0008";
    const struct {
        const char* what;
        std::string status;
        // The fiscal word is passed as a number of its own, beside the version text. In the case
        // with 0x8208, 0x8208 & 0x0008 is still 0x0008, so the bits around bit 3 must not change
        // the family.
        uint16_t fiscal;
        std::string version;
        int family;
        std::string model;
    } cases[] = {
        {"829: the query unknown, three status fields", three, 0x0008, unknownCommand, 1, ""},
        {"an empty field does not count", "0000|0600||00000012|", 0x0008, unknownCommand, 1, ""},
        {"MX7/830: five status fields", five, 0x0008, unknownCommand, 2, ""},
        {"other fiscal bits beside bit 3", three, 0x8208, unknownCommand, 1, ""},
        {"LK-50V", five, 0x0000, "0000|0000|QTR/LK-50V v1.02", 3, "QTR/LK-50V v1.02"},
        {"N-740V", five, 0x0600, "0000|0600|QTR/N-740V|2.0", 4, "QTR/N-740V|2.0"},
        {"the name after the first field", three, 0x0000, "0000|0000|Revision 3|QTR/N-740V", 4,
         "Revision 3|QTR/N-740V"},
        {"a model of no family", five, 0x0000, "0000|0000|XR-99", 0, "XR-99"},
        {"no model text", five, 0x0000, "0000|0000", 0, ""},
        {"a short answer", five, 0x0000, "0000", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both texts need names here: f.model points into version, and a temporary would be gone
        // before the checks below read it.
        const std::string status = Fs(c.status), version = Fs(c.version);
        protocol::Family f = protocol::IdentifyFamily(status.c_str(), c.fiscal, version.c_str());
        EXPECT_EQ(f.version, c.family);
        if (c.family) {
            EXPECT_STREQ(f.name, protocol::FamilyName(c.family));
        } else {
            EXPECT_EQ(f.name, nullptr);
        }
        // An answer without model text gives an empty string, not null. The test stops here on
        // null because the next line builds a std::string from the pointer.
        ASSERT_NE(f.model, nullptr);
        EXPECT_EQ(std::string(f.model), Fs(c.model));
        // The model text is the answer's own, from its eleventh character.
        if (!c.model.empty()) {
            // Two pointers are compared, not two texts. Ten characters precede the model: two
            // words of four digits, each with its separator.
            EXPECT_EQ(f.model, version.c_str() + 10);
        }
    }
}

}  // namespace
