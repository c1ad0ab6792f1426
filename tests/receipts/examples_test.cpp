// The example documents of examples/receipts, as integrators copy them: each one is planned for
// every family that offers its kind and printed by the emulator's fiscal model in-process without
// a refusal, with the total the example's amounts add up to; every other family refuses it with
// the reason HTTP mode gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "receipts/receipts.h"
#include "sim/controller.h"

#ifndef EXAMPLES_DIR
#error "EXAMPLES_DIR names the folder of the example documents"
#endif

namespace {

using receipts::Family;

// Every example is tried on each of these in turn, so a family missing from this list would be
// tested by neither the printing nor the refusal checks.
constexpr Family kFamilies[] = {Family::F829, Family::MX7, Family::LK50, Family::N740};

// Chooses the branch of the big test below. Receipt and Closing plan from the text of the file,
// while Copy and Cancel only check its kind and then call planning functions that take no JSON.
enum class What { Receipt, Closing, Copy, Cancel };

// One row per example file. The opened kinds and the total are read only for What::Receipt, so the
// other rows leave them null or empty.
struct Example {
    const char* file;
    What what;
    bool firstFamily;             // offered by the 829 and the MX7/830 too
    // Null is allowed only where firstFamily is false: the refusal path leaves the iteration
    // before the string comparison that would read it.
    const char* openedFirst;      // the kind opened on each family (receipts)
    const char* openedSecond;
    // Empty means that the plan must have no total either, since the two optionals are compared
    // directly.
    std::optional<int64_t> total;  // hundredths, as the example's amounts add up
};

// Amounts are whole hundredths, so 645 stands for 6.45 and no comparison depends on floating
// point. One file may open different kinds: ticket.json opens a ticket on the first families and
// an invoiceBC on the second.
const Example kExamples[] = {
    {"ticket.json", What::Receipt, true, "ticket", "invoiceBC", 645},
    // 2 x 10.10 - 1.00 + 4.25 - 2.00 + 0.75
    {"invoiceA.json", What::Receipt, true, "invoiceA", "invoiceA", 2220},
    // 3 x 1.35 + 3.99 - 1.35 + 0.40
    {"invoiceBC.json", What::Receipt, true, "invoiceBC", "invoiceBC", 709},
    {"debitNoteA.json", What::Receipt, false, nullptr, "debitNoteA", 1500},
    {"debitNoteBC.json", What::Receipt, false, nullptr, "debitNoteBC", 250},
    {"receiptA.json", What::Receipt, false, nullptr, "receiptA", 10000},
    {"receiptBC.json", What::Receipt, false, nullptr, "receiptBC", 25000},
    {"creditNoteA.json", What::Receipt, false, nullptr, "creditNoteA", 425},
    {"creditNoteBC.json", What::Receipt, false, nullptr, "creditNoteBC", 220},
    {"nonFiscal.json", What::Receipt, true, "nonFiscal", "nonFiscal", std::nullopt},
    {"closing-x.json", What::Closing, true, nullptr, nullptr, std::nullopt},
    {"closing-z.json", What::Closing, true, nullptr, nullptr, std::nullopt},
    {"copy.json", What::Copy, false, nullptr, nullptr, std::nullopt},
    {"cancel.json", What::Cancel, true, nullptr, nullptr, std::nullopt},
};

// A file that cannot be opened yields an empty string, not an error, which is why the caller
// asserts that the text is not empty. Binary mode keeps the bytes as they are on disk.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The planner and the emulator have separate enum types, so a family added to one needs a case
// here to be paired with the other.
sim::Family SimFamily(Family f) {
    switch (f) {
    case Family::F829: return sim::Family::F829;
    case Family::MX7: return sim::Family::MX7;
    case Family::LK50: return sim::Family::LK50;
    case Family::N740: return sim::Family::N740;
    }
    // Reached only by a value outside the enumerators; it gives the function a return on every
    // path.
    return sim::Family::LK50;
}

// The plan's lines through the emulated controller: none refused, nothing left open; what the
// answers say.
receipts::Result Print(sim::Controller& controller, const receipts::Plan& plan) {
    // Collects one answer per step in the order of plan.steps, the form in which ReadAnswers
    // receives them together with the plan.
    receipts::Execution run;
    for (const receipts::Step& step : plan.steps) {
        sim::Outcome out;
        controller.Execute(step.line, &out);
        // A non-fatal check, because a fatal one cannot be used in a function that returns a
        // value. The remaining lines still run, so one failure can report several refused lines.
        EXPECT_EQ(out.fiscal & receipts::kUnrecoverable, 0)
            << "refused: " << step.path << " " << std::hex << out.fiscal;
        run.answers.push_back({0, out.fiscal, out.fields, false});
    }
    EXPECT_FALSE(controller.DocumentOpen());
    return receipts::ReadAnswers(plan, run);
}

// Through a fresh controller of the family.
receipts::Result Print(Family family, const receipts::Plan& plan) {
    // The controller lives for this call only, so nothing printed earlier can affect the result.
    // Plans that depend on a previous document need the overload above with a shared controller.
    sim::Controller controller(SimFamily(family), false);
    return Print(controller, plan);
}

// The JSON's only member, "kind", or "" when it holds anything else.
std::string OnlyKind(const std::string& text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends as "".
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // The contains test must come before doc["kind"], which on a non-const object would insert a
    // missing member. {"kind": "Z"} passes and gives "Z"; one more member beside it gives "".
    if (!doc.is_object() || doc.size() != 1 || !doc.contains("kind") || !doc["kind"].is_string())
        return "";
    return doc["kind"];
}

TEST(Examples, EveryFileIsListedAndEveryListedFileIsThere) {
    // Sets make the comparison independent of directory order, which is unspecified. It works both
    // ways: a new file without a row fails, and so does a row without a file.
    std::set<std::string> listed, found;
    for (const Example& e : kExamples) listed.insert(e.file);
    // EXAMPLES_DIR has to be a string literal, as it is joined to the next one at compile time.
    // Subfolders are not entered, but one would count as an entry and fail the test.
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR "/receipts"))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, listed);
}

TEST(Examples, EachPrintsOnTheFamiliesThatOfferItAndIsRefusedByTheOthers) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.file);
        const std::string text = Read(std::string(EXAMPLES_DIR "/receipts/") + e.file);
        // A fatal assertion here ends the whole test, so the examples after this one are not
        // tried.
        ASSERT_FALSE(text.empty());
        for (Family family : kFamilies) {
            const std::string model = receipts::FamilyModel(family);
            SCOPED_TRACE(model);
            const bool second = receipts::SecondFamily(family);
            // The second families are expected to take every example, the first ones only the rows
            // that are marked.
            const bool offered = second || e.firstFamily;
            receipts::Plan plan;
            receipts::Refusal refusal;
            switch (e.what) {
            case What::Receipt: {
                bool planned = receipts::PlanReceipt(family, text, &plan, &refusal);
                if (!offered) {
                    ASSERT_FALSE(planned);
                    EXPECT_EQ(refusal.path, "kind");
                    EXPECT_EQ(refusal.reason,
                              "el controlador " + model +
                                  " no emite este tipo de documento (emite ticket, invoiceA, "
                                  "invoiceBC, nonFiscal)");
                    // Inside the switch, continue still applies to the loop, so it moves on to the
                    // next family.
                    continue;
                }
                ASSERT_TRUE(planned) << refusal.path << ": " << refusal.reason;
                EXPECT_STREQ(receipts::KindName(plan.kind),
                             second ? e.openedSecond : e.openedFirst);
                // The planned total is checked before anything is printed; the result built from
                // the answers is compared with the same figure further down.
                EXPECT_EQ(plan.total, e.total);
                receipts::Result result = Print(family, plan);
                EXPECT_TRUE(result.ok);
                if (e.total) {
                    EXPECT_EQ(result.total, e.total);
                    EXPECT_TRUE(result.documentNumber.has_value());
                }
                break;
            }
            case What::Closing: {
                ASSERT_TRUE(receipts::PlanClosing(family, text, &plan, &refusal))
                    << refusal.path << ": " << refusal.reason;
                // plan.closing is a single character, made into a string here to compare it with
                // the kind in the file.
                EXPECT_EQ(std::string(1, plan.closing), OnlyKind(text));
                receipts::Result result = Print(family, plan);
                EXPECT_TRUE(result.ok);
                ASSERT_TRUE(result.closingFacts.has_value());
                EXPECT_TRUE(result.closingFacts->number.has_value());
                break;
            }
            case What::Copy: {
                // HTTP mode reads {"kind": "copy"} itself: the library plans the command.
                EXPECT_EQ(OnlyKind(text), "copy");
                bool planned = receipts::PlanCopy(family, &plan, &refusal);
                if (!offered) {
                    ASSERT_FALSE(planned);
                    EXPECT_EQ(refusal.reason,
                              "el controlador " + model + " no tiene el comando de copia de documento");
                    continue;
                }
                ASSERT_TRUE(planned) << refusal.reason;
                // A copy of the sale printed just before.
                sim::Controller controller(SimFamily(family), false);
                // The sale and the copy go through the same controller; with a fresh one for the
                // copy there would be no earlier document to reprint.
                receipts::Plan sale;
                ASSERT_TRUE(receipts::PlanReceipt(
                    family, Read(EXAMPLES_DIR "/receipts/ticket.json"), &sale, &refusal));
                ASSERT_TRUE(Print(controller, sale).ok);
                receipts::Result result = Print(controller, plan);
                EXPECT_TRUE(result.ok);
                EXPECT_TRUE(result.copyNumber.has_value());
                break;
            }
            case What::Cancel: {
                // HTTP mode reads {"kind": "cancel"} itself; here a sale is left open first.
                EXPECT_EQ(OnlyKind(text), "cancel");
                plan = receipts::PlanCancel(family);
                sim::Controller controller(SimFamily(family), false);
                sim::Outcome out;
                // The literals are split because a hex escape takes in every hex digit after it:
                // "\x1cB" would be read as one escape. The line opens an invoiceBC on the second
                // families and a ticket on the first.
                controller.Execute(second ? "@\x1c" "B\x1c" "T" : "@\x1c" "T\x1c" "T", &out);
                // Without an open document, the later check that none remains open would prove
                // nothing.
                ASSERT_TRUE(controller.DocumentOpen());
                // The answer to the opening line is left out, since that line is not a step of the
                // plan and would shift the answers against the steps.
                receipts::Execution run;
                for (const receipts::Step& step : plan.steps) {
                    controller.Execute(step.line, &out);
                    run.answers.push_back({0, out.fiscal, out.fields, false});
                }
                EXPECT_FALSE(controller.DocumentOpen());
                receipts::Result result = receipts::ReadAnswers(plan, run);
                EXPECT_TRUE(result.ok);
                EXPECT_TRUE(result.cancelled);
                break;
            }
            }
        }
    }
}

}  // namespace
