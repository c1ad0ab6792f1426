// The tester's menu pages: their lines and columns, and that every entry leads to a command of
// the family's table or to a key of the main loop.
#include "kolta/menus.h"
#include "protocol/commands.h"

#include "console_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// One controller family's three menu pages, with the table and keys they are checked against. Each
// page is an array of lines closed by a null pointer.
struct Family {
    const char* name;
    const COMMANDSET* table;
    const char* const* const* pages;
    // Counts include the title and the blank line under it, but not the closing null pointer.
    int pageLines[3];
    const char* specialKeys;  // keys the main loop handles before the table
};

const Family kFamilies[] = {
    {"Vexo", CommandSet_Vexo, Comandos_Vexo, {20, 21, 19}, "!#$RST/U"},
    {"MX7", CommandSet_MX7, Comandos_MX7, {20, 19, 16}, "!#$RST"},
};

// The table ends at the row whose Opcion is 0xFF, so that value can't serve as a key. The cast
// matters where char is signed: a key above 0x7F would otherwise compare as negative and match no
// row.
const COMMANDSET* Row(const COMMANDSET* table, char key) {
    for (const COMMANDSET* r = table; r->Opcion != 0xFF; ++r)
        if (r->Opcion == static_cast<unsigned char>(key)) return r;
    return nullptr;
}

// Text from character `from` (counted from 0) on.
std::string Utf8From(const std::string& s, int from) {
    size_t i = 0;
    // Each pass steps over one lead byte and its continuation bytes (10xxxxxx), so the two bytes
    // of "ó" count once. A string shorter than `from` gives an empty result.
    for (int n = 0; n < from && i < s.size(); ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(i);
}

// An entry is a space, a one-byte key and " - ", as in " e - ...", which puts the key at index 1.
bool IsEntry(const std::string& s) {
    return s.size() >= 5 && s[0] == ' ' && s.compare(2, 3, " - ") == 0;
}

// ---- menu pages ----------------------------------------------------------------------------

TEST(KoltaMenus, PagesHaveTheirLinesAndTwoColumns) {
    const char* const pageKeys[3] = {"PGDWN - Sig", "PGUP - Prev / PGDWN - Sig", "PGUP - Prev"};
    for (const Family& f : kFamilies)
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(std::string(f.name) + " page " + std::to_string(p + 1));
            const char* const* page = f.pages[p];
            // Counting stops one past the expected number: a page of 20 that has grown gives 21
            // and fails, without running on in search of its end.
            int n = 0;
            while (n <= f.pageLines[p] && page[n]) ++n;
            ASSERT_EQ(n, f.pageLines[p]);
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE("line " + std::to_string(i + 2));
                std::string line = page[i];
                ASSERT_FALSE(line.empty());
                ASSERT_EQ(line.back(), '\n');
                line.pop_back();
                EXPECT_EQ(line.find('\n'), std::string::npos);
                const int len = console_text::Utf8Length(line);
                ASSERT_GE(len, 0) << "not UTF-8";
                std::string left = line, right;
                if (len > 40) {
                    right = Utf8From(line, 40);
                    // The cut is made in bytes, by taking off the size of the right part: 40
                    // characters with one "ó" are 41 bytes.
                    left = line.substr(0, line.size() - right.size());
                    ASSERT_EQ(console_text::Utf8Length(left), 40);
                    EXPECT_EQ(left.back(), ' ') << "left column runs into the right one";
                    // The right column holds a heading, an entry or the page keys, from character 41.
                    EXPECT_TRUE(right.rfind("* ", 0) == 0 || IsEntry(right) ||
                                right.rfind("PG", 0) == 0)
                        << right;
                    // A left column of blanks only becomes empty here, since npos + 1 is 0, and
                    // passes as a line with just a right-hand entry.
                    left.erase(left.find_last_not_of(' ') + 1);
                }
                EXPECT_TRUE(left.empty() || left.rfind("* ", 0) == 0 || IsEntry(left) ||
                            left == "Probador de Controladores Fiscales")
                    << left;
            }
            EXPECT_EQ(std::string(page[0]),
                      std::string("Probador de Controladores Fiscales      ") + pageKeys[p] + "\n");
            EXPECT_STREQ(page[1], "\n");
        }
    // Padding counts characters: an accented left text still puts the right column at 41.
    EXPECT_STREQ(Comandos_Vexo[0][18],
                 " e - Impresión Texto NO Fiscal           r - Item Cotización\n");
    EXPECT_STREQ(Comandos_Vexo[0][15],
                 "                                         o - Apertura DNFH\n");
    EXPECT_STREQ(Comandos_MX7[1][6], " u - Leer  línea Header/Trailer\n");
}

// Checked both ways: each key shown must do something, and each table row and main loop key must
// be shown.
TEST(KoltaMenus, EntriesMatchTheCommandTableAndTheMainLoopKeys) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        // A multiset keeps repeated keys, so the count below can reveal an entry shown twice.
        std::multiset<char> shown;
        for (int p = 0; p < 3; ++p)
            for (const char* const* l = f.pages[p]; *l; ++l) {
                std::string line = *l;
                line.pop_back();
                std::vector<std::string> cols{line};
                if (console_text::Utf8Length(line) > 40) {
                    const std::string right = Utf8From(line, 40);
                    // The left part keeps its padding, as IsEntry looks only at the first five
                    // bytes.
                    cols = {line.substr(0, line.size() - right.size()), right};
                }
                for (const std::string& c : cols)
                    if (IsEntry(c)) shown.insert(c[1]);
            }
        for (char k : shown) {
            EXPECT_EQ(shown.count(k), 1u) << "'" << k << "' shown twice";
            EXPECT_TRUE(Row(f.table, k) || std::strchr(f.specialKeys, k))
                << "'" << k << "' does nothing";
        }
        for (const COMMANDSET* r = f.table; r->Opcion != 0xFF; ++r)
            EXPECT_TRUE(shown.count(char(r->Opcion))) << "'" << r->Opcion << "' not on a page";
        for (const char* k = f.specialKeys; *k; ++k)
            EXPECT_TRUE(shown.count(*k)) << "'" << *k << "' not on a page";
    }
}

// The console shows the pages in code page 437.
TEST(KoltaMenus, AllTextsAreUtf8WithCharactersTheConsoleCanShow) {
    // Lines are passed whole, so ConsoleCanShow has to accept their final newline too.
    for (const auto* pages : {Comandos_Vexo, Comandos_MX7})
        for (int p = 0; p < 3; ++p)
            for (const char* const* l = pages[p]; *l; ++l)
                EXPECT_TRUE(console_text::ConsoleCanShow(*l));
}

}  // namespace
