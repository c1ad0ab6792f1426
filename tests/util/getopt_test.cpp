/*
 * Checks the option parser by walking argument lists and comparing the letters, their arguments
 * and the index where parsing stops. The parser keeps its place in globals (optind, optarg, letP),
 * so each walk calls iniopt first; otherwise it would start where an earlier one ended. Parse runs
 * a list to its end and leaves optind for the test to read. Tests that look at the state between
 * letters call getopt themselves.
 */
#include "util/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the parser over an argument list and records each result, with its optarg.
struct Parse {
    // Owns the characters argv points into, so it must stay unchanged once argv is filled; a
    // copied Parse would still point into the original's strings.
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::string results;  // letters returned, '?' included; "-1" is not recorded
    std::vector<std::string> args;

    Parse(std::vector<std::string> words, const char* options) : storage(std::move(words)) {
        for (auto& w : storage) argv.push_back(w.data());
        argv.push_back(nullptr);
        util::iniopt();
        int c;
        while ((c = util::getopt(static_cast<int>(storage.size()), argv.data(), options)) != -1) {
            results += static_cast<char>(c);
            // A letter without an argument still adds an entry, so args[i] belongs to results[i].
            args.push_back(util::optarg ? util::optarg : "(null)");
        }
        EXPECT_EQ(util::optarg, nullptr);
        EXPECT_EQ(util::letP, nullptr);
    }
};

// A colon marks the letter before it as taking an argument: here p, b, l and m do, v and u do not.
// In kSpooler v does.
const char* const kTester = "vup:b:l:m:";
const char* const kSpooler = "td:lp:c:f:s:ua:nrv:w";

TEST(Getopt, TesterOptionsSeparateAndGlued) {
    Parse r({"kolta", "-v", "-p", "1", "-b9600"}, kTester);
    EXPECT_EQ(r.results, "vpb");
    EXPECT_EQ(r.args, (std::vector<std::string>{"(null)", "1", "9600"}));
    EXPECT_EQ(util::optind, 5);
}

TEST(Getopt, GroupedLettersMoveOnOnlyAfterTheLast) {
    std::vector<std::string> words{"kolta", "-vu", "rest"};
    std::vector<char*> argv{words[0].data(), words[1].data(), words[2].data(), nullptr};
    util::iniopt();
    EXPECT_EQ(util::getopt(3, argv.data(), kTester), 'v');
    EXPECT_EQ(util::optind, 1);
    EXPECT_EQ(util::getopt(3, argv.data(), kTester), 'u');
    EXPECT_EQ(util::optind, 2);
    EXPECT_EQ(util::getopt(3, argv.data(), kTester), -1);
    EXPECT_EQ(util::optind, 2);
}

TEST(Getopt, MissingArgumentGivesQuestionMarkWithoutOptarg) {
    Parse r({"kolta", "-v", "-p"}, kTester);
    EXPECT_EQ(r.results, "v?");
    EXPECT_EQ(r.args.back(), "(null)");
    // The failed -p is consumed as well: optind 3 equals the argument count.
    EXPECT_EQ(util::optind, 3);
}

TEST(Getopt, UnknownLetterThenParsingContinues) {
    // Inside a group the next call continues after the unknown letter.
    std::vector<std::string> words{"kolta", "-xv"};
    std::vector<char*> argv{words[0].data(), words[1].data(), nullptr};
    util::iniopt();
    EXPECT_EQ(util::getopt(2, argv.data(), kTester), '?');
    EXPECT_EQ(util::optarg, nullptr);
    EXPECT_EQ(util::optind, 1);
    // Offset 2 in "-xv" is the v, the next letter to read.
    EXPECT_EQ(util::letP, argv[1] + 2);
    EXPECT_EQ(util::getopt(2, argv.data(), kTester), 'v');
    EXPECT_EQ(util::optind, 2);

    // An unknown letter alone in its argument does not end the options.
    Parse alone({"kolta", "-x", "-v", "-:"}, kTester);
    // The colon is refused as a letter although it appears in the option string.
    EXPECT_EQ(alone.results, "?v?");
    EXPECT_EQ(util::optind, 4);
}

TEST(Getopt, EndOfOptions) {
    struct Case {
        std::vector<std::string> words;
        const char* letters;
        int optind;
    } cases[] = {
        {{"p", "-v", "--", "-u"}, "v", 3},    // "--" is skipped, what follows is not parsed
        {{"p", "-v", "--x", "-u"}, "v", 3},   // anything starting with "--" likewise
        {{"p", "-v", "file", "-u"}, "v", 2},  // first operand stays
        {{"p", "-v", "-", "-u"}, "v", 3},     // a lone "-" is skipped and ends
        {{"p"}, "", 1},
    };
    for (auto& c : cases) {
        Parse r(c.words, kTester);
        // The message shows the word that differs, index 2; for the one-word list 2 % 1 gives 0,
        // which stays in range.
        EXPECT_EQ(r.results, c.letters) << c.words[2 % c.words.size()];
        EXPECT_EQ(util::optind, c.optind) << c.words[2 % c.words.size()];
    }
}

TEST(Getopt, SpoolerOptionString) {
    Parse r({"spooler", "-tl", "-p2", "-c", "92", "-v", "3", "-nrw", "-d", "log.txt", "cmd"},
            kSpooler);
    EXPECT_EQ(r.results, "tlpcvnrwd");
    EXPECT_EQ(r.args, (std::vector<std::string>{"(null)", "(null)", "2", "92", "3", "(null)",
                                                "(null)", "(null)", "log.txt"}));
    // Index 10 is "cmd", the first operand.
    EXPECT_EQ(util::optind, 10);

    // Letters above 0x7F are returned as values 0..255.
    Parse high({"spooler", "-\xE9"}, "\xE9");
    EXPECT_EQ(high.results, "\xE9");
}

TEST(Getopt, IniOptRestarts) {
    std::vector<std::string> words{"kolta", "-vu"};
    std::vector<char*> argv{words[0].data(), words[1].data(), nullptr};
    util::iniopt();
    EXPECT_EQ(util::getopt(2, argv.data(), kTester), 'v');
    // Restarting halfway through "-vu" drops the pending u, so v comes again.
    EXPECT_EQ(util::iniopt(), 0);
    EXPECT_EQ(util::optind, 1);
    EXPECT_EQ(util::letP, nullptr);
    EXPECT_EQ(util::getopt(2, argv.data(), kTester), 'v');
}

}  // namespace
