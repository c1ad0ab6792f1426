// Random valid documents, of every kind each family offers, planned and printed by the
// emulator's fiscal model in-process: every one prints without a refusal, its total is the sum of
// its lines as the controller prints them and the total worked out before sending, and the
// answers read back give the number, the total and the change. At the end the day's X report
// holds the sum of the documents' totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "receipts/receipts.h"
#include "sim/controller.h"
#include "util/codepage.h"

namespace {

using receipts::Family;
using receipts::Kind;
using receipts::Role;

// Each family's documents all go to the same controller, so the numbering and the day's totals
// build up over 250 documents before the X report is checked. Across the four families the test
// runs 1000.
constexpr int kDocumentsPerFamily = 250;

// A document being written, with what the generator knows of it.
struct Doc {
    std::string json;
    Kind kind = Kind::Ticket;
    int64_t total = 0;  // hundredths, worked out here apart from the library
    // Sum of the payments in hundredths. It stays zero when none were drawn, so the change can
    // only be worked out from it while payments is true.
    int64_t paid = 0;
    bool payments = false;
    // Kept in the order the items were drawn; the test takes the next one for each item step of
    // the plan, so the plan must keep the items in document order.
    std::vector<std::string> descriptions;  // of the items, in code page 437
};

class Generator {
public:
    // The seed fixes the sequence of draws, so a failure comes back on the next run with the same
    // standard library. Adding, removing or moving a single draw changes every document after it.
    Generator(Family family, uint32_t seed) : second_(receipts::SecondFamily(family)), rng_(seed) {}

    // Writes the JSON and works out its total side by side: each helper that changes the amount
    // due also updates d.total as it returns its text. The calls must therefore stay in this
    // order, items first, then discounts, surcharges and perceptions, with payments last, because
    // a discount is limited by the total so far and the payments need the final one.
    Doc Next() {
        Doc d;
        std::vector<Kind> kinds = {Kind::Ticket, Kind::InvoiceA, Kind::InvoiceBC, Kind::NonFiscal};
        // Debit notes, receipts and credit notes are drawn only for a second family; the others
        // choose among the first four kinds.
        if (second_)
            kinds.insert(kinds.end(), {Kind::DebitNoteA, Kind::DebitNoteBC, Kind::ReceiptA,
                                       Kind::ReceiptBC, Kind::CreditNoteA, Kind::CreditNoteBC});
        d.kind = kinds[Int(0, static_cast<int>(kinds.size()) - 1)];
        std::vector<std::string> members = {Str("kind") + ": " + Str(receipts::KindName(d.kind))};
        if (Chance(15))
            members.push_back(Str("station") + ": " + Str(Chance(50) ? "slip" : "ticket"));
        // A non-fiscal document carries text lines only. It leaves here with a total of zero and
        // no descriptions, and the test skips the amount checks for it. A line may be empty, since
        // Text may draw a length of zero.
        if (d.kind == Kind::NonFiscal) {
            std::vector<std::string> lines;
            for (int i = Int(1, 5); i > 0; --i) lines.push_back(Str(Text(0, 40)));
            members.push_back(Str("lines") + ": " + List(lines));
            d.json = Object(members);
            return d;
        }
        bool a = d.kind == Kind::InvoiceA || d.kind == Kind::DebitNoteA ||
                 d.kind == Kind::ReceiptA || d.kind == Kind::CreditNoteA;
        // The A kinds always name a customer; the rest do so in about one document out of five.
        if (a || Chance(20)) members.push_back(Str("customer") + ": " + Customer());
        bool credit = d.kind == Kind::CreditNoteA || d.kind == Kind::CreditNoteBC;
        if (credit && Chance(70)) members.push_back(Str("reference") + ": " + Str(Text(1, 30)));
        if ((d.kind == Kind::ReceiptA || d.kind == Kind::ReceiptBC) && Chance(80))
            members.push_back(Str("receiptLines") + ": " + List({Str(Text(1, 106))}));
        if (Chance(20)) members.push_back(Str("fiscalText") + ": " + List({Str(Text(0, 40))}));
        std::vector<std::string> items;
        for (int i = Int(1, 8); i > 0; --i) items.push_back(Item(&d));
        members.push_back(Str("items") + ": " + List(items));
        std::vector<std::string> discounts, surcharges, perceptions;
        // The check for a positive total comes before the draw because Adjustment takes a discount
        // between 1 and the total, and a uniform distribution requires its lower bound not to
        // exceed its upper one. All the items may cost zero, so a zero total does occur here.
        if (d.total > 0 && Chance(25)) discounts.push_back(Adjustment(&d.total, true));
        if (Chance(15)) surcharges.push_back(Adjustment(&d.total, false));
        if (Chance(20)) perceptions.push_back(Perception(&d.total));
        if (!discounts.empty()) members.push_back(Str("discounts") + ": " + List(discounts));
        if (!surcharges.empty()) members.push_back(Str("surcharges") + ": " + List(surcharges));
        if (!perceptions.empty()) members.push_back(Str("perceptions") + ": " + List(perceptions));
        // Drawn after everything that changes the total. A document with nothing to pay gets no
        // payments, and the change expected for it is then zero.
        if (d.total > 0 && Chance(70)) members.push_back(Str("payments") + ": " + Payments(&d));
        // The member is given as true, given as false or left out, so that all three forms reach
        // the planner.
        if (Chance(30))
            members.push_back(Str("printSubtotal") + ": " + (Chance(50) ? "true" : "false"));
        d.json = Object(members);
        return d;
    }

private:
    bool second_;
    std::mt19937 rng_;

    // Both ends are included, and lo must not be greater than hi.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    int64_t Int64(int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
    }
    // Draws from 1 to 100, so Chance(15) holds for 1 to 15. A call consumes a random number
    // whatever its answer; behind an && it draws only when the left side holds.
    bool Chance(int percent) { return Int(1, 100) <= percent; }

    // Quotes the text and escapes what JSON requires, so quotes and backslashes drawn by Text
    // cannot break the document. The input has to be valid UTF-8, because dump throws on anything
    // else by default.
    static std::string Str(const std::string& utf8) { return nlohmann::json(utf8).dump(); }
    static std::string List(const std::vector<std::string>& values) {
        std::string out = "[";
        for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
        return out + "]";
    }
    // Expects members already written as a quoted name, a colon and a value, and keeps their
    // order.
    static std::string Object(const std::vector<std::string>& members) {
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + members[i];
        return out + "}";
    }

    // A text of lo to hi printable characters of code page 437 (the controller's), in UTF-8,
    // that does not begin with a blank; *cp437 receives it as it goes on the line.
    std::string Text(int lo, int hi, std::string* cp437 = nullptr) {
        static const std::string extra = "\x82\xa0\xa1\xa2\xa3\xa4\xa5\x81\x9a\xf8\xae\xaf";
        std::string t;
        for (int n = Int(lo, hi), i = 0; i < n; ++i) {
            // Seven picks in ten are printable ASCII, two come from the list above and one is any
            // byte from 0x80 to 0xFE. Control characters, 0x7F and 0xFF are never drawn.
            int pick = Int(0, 9);
            char c = pick < 7 ? static_cast<char>(Int(0x20, 0x7E))
                     : pick < 9
                         ? extra[static_cast<size_t>(Int(0, static_cast<int>(extra.size()) - 1))]
                         : static_cast<char>(Int(0x80, 0xFE));
            // Only a leading blank is replaced; blanks further on, even at the end, stay in the
            // text.
            if (i == 0 && c == ' ') c = 'X';
            t += c;
        }
        // One byte per character here, so lo and hi count printed characters; the UTF-8 returned
        // may be longer in bytes.
        if (cp437) *cp437 = t;
        return util::Cp437ToUtf8(t);
    }

    // A decimal of at most `integers` digits before the point and `decimals` after it, written
    // as a JSON string or as a JSON number, plain or with an exponent. *units gets its value at
    // scale `decimals`.
    std::string Number(int integers, int decimals, int64_t* units, int64_t min = 0) {
        // With no digits at all the only value would be 0, and a minimum of 1 would leave the draw
        // below with an empty range.
        if (integers + decimals == 0) integers = 1;
        int64_t top = 1;
        for (int i = 0; i < integers + decimals; ++i) top *= 10;
        int64_t u = Int64(min, top - 1);
        // Fewer decimals, now and then: the value is then rounder.
        int used = Int(0, decimals);
        // Cuts the value to the decimals kept. With decimals 4 and used 2, drop is 100 and 123456
        // becomes 123400, that is 12.34.
        int64_t drop = 1;
        for (int i = used; i < decimals; ++i) drop *= 10;
        u -= u % drop;
        // The cut can fall below the minimum: 57 with a drop of 100 becomes 0, and is raised to 1
        // again when min is 1. This keeps a quantity from being zero.
        if (u < min) u = min;
        *units = u;
        std::string digits = std::to_string(u);
        // Guarantees a digit before the point. For 5 with two decimals, two zeros go in front,
        // "005" is split and the result is 0.05.
        if (static_cast<int>(digits.size()) <= decimals)
            digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
        std::string plain = digits.substr(0, digits.size() - decimals);
        if (decimals > 0) plain += "." + digits.substr(digits.size() - decimals);
        // Half of the draws give a JSON string and a quarter each of the number forms. In the
        // exponent form 1234 with two decimals is written 1234e-2, the same value as 12.34.
        switch (Int(0, 3)) {
        case 0: return plain;  // a JSON number
        case 1: return std::to_string(u) + "e-" + std::to_string(decimals);
        default: return Str(plain);
        }
    }

    // Hundredths of quantity (scale 10) times price (scale 4), rounded half up.
    static int64_t Line(int64_t quantity, int64_t price) {
        // The product has scale 14, so dividing by 10^12 leaves hundredths, and adding half of
        // that first rounds half up. 1.5 times 0.01 is 15000000000 * 100 = 1.5e12, plus 0.5e12
        // gives 2 hundredths. A quantity just under 100 times a price just under 100000 reaches
        // about 1e21, too much for 64 bits.
        __int128 p = static_cast<__int128>(quantity) * price;
        return static_cast<int64_t>((p + 500000000000) / 1000000000000);
    }

    std::string Customer() {
        std::vector<std::string> m;
        m.push_back(Str("name") + ": " + Str(Text(1, 40)));
        static const char* const first[] = {"cuit", "le", "lc", "dni", "passport", "ci"};
        // The kind "none" exists only for a second family and goes without a taxId member. A cuit
        // gets eleven digits, the other kinds one to eight.
        std::string kind = second_ && Chance(10) ? "none" : first[Int(0, 5)];
        m.push_back(Str("taxIdKind") + ": " + Str(kind));
        if (kind == "cuit")
            m.push_back(Str("taxId") + ": " + Str(std::to_string(Int64(20000000000, 34999999999))));
        else if (kind != "none")
            m.push_back(Str("taxId") + ": " + Str(std::to_string(Int64(1, 99999999))));
        static const char* const resp[] = {"registered",   "notRegistered", "exempt",
                                           "capitalGoods", "finalConsumer", "notResponsible",
                                           "monotributo"};
        // The last entry of the list is within reach only for a second family.
        m.push_back(Str("vatResponsibility") + ": " + Str(resp[Int(0, second_ ? 6 : 5)]));
        if (second_ && Chance(50)) m.push_back(Str("address") + ": " + Str(Text(1, 50)));
        return Object(m);
    }

    // Returns one item as JSON, adds its amount to the running total and records its description.
    // An item discount or surcharge changes the total straight after its line, in the order in
    // which the document is added up.
    std::string Item(Doc* d) {
        std::vector<std::string> m;
        std::string cp437;
        m.push_back(Str("description") + ": " + Str(Text(1, 40, &cp437)));
        d->descriptions.push_back(cp437);
        // Sizes that keep eight lines well within the widest amount.
        int64_t q, p, r;
        int quantityDecimals = Int(0, 10), priceDecimals = Int(0, second_ ? 4 : 2);
        // The quantity is at least one unit of its last decimal, while the price below may be
        // zero. A line is under 100 times 100000, so eight of them stay under 80 million.
        m.push_back(Str("quantity") + ": " + Number(Int(0, 2), quantityDecimals, &q, 1));
        m.push_back(Str("unitPrice") + ": " + Number(Int(0, 5), priceDecimals, &p));
        static const char* const rates[] = {"0", "10.5", "21", "27", "\"21.00\"", "\"10.50\""};
        if (Chance(80))
            m.push_back(Str("vatRate") + ": " + rates[Int(0, 5)]);
        else
            m.push_back(Str("vatRate") + ": " + Number(2, 2, &r));
        if (Chance(25)) {
            // Families other than the second ones get only the first form, a coefficient.
            int form = second_ ? Int(0, 3) : 0;
            static const char* const names[] = {"coefficient", "fixedCoefficient", "amount",
                                                "percent"};
            std::string value;
            if (form == 2) {  // at most the unit price, which includes it
                // Works at scale 8 because the amount is written with eight decimals. A price of
                // 2.50 is 250 at scale 2 and 250000000 at scale 8; a draw of 123456789 is then
                // written 1.23456789.
                int64_t fixed = Int64(0, ScaleTo(p, priceDecimals, 8));
                value = Str(std::to_string(fixed / 100000000) + "." + Pad(fixed % 100000000, 8));
            } else {
                int64_t v;
                // A coefficient has no integer digits and stays below 1; a percentage has two and
                // stays below 100. The value is not needed later, as this tax does not change the
                // line's total.
                value = Number(form == 3 ? 2 : 0, 8, &v);
            }
            m.push_back(Str("internalTax") + ": {" + Str(names[form]) + ": " + value + "}");
        }
        int64_t cents = Line(ScaleTo(q, quantityDecimals, 10), ScaleTo(p, priceDecimals, 4));
        // Compared with the total before this line, so taking the line away never brings the total
        // below zero. A first item can be negative only if its amount is zero.
        bool negative = cents <= d->total && Chance(15);
        if (negative) m.push_back(Str("negative") + ": true");
        d->total += negative ? -cents : cents;
        // The limit is the whole total so far and not this line's amount, so an item's discount
        // may be larger than the item itself.
        if (d->total > 0 && Chance(15))
            m.push_back(Str("discount") + ": " + Adjustment(&d->total, true));
        if (Chance(10)) m.push_back(Str("surcharge") + ": " + Adjustment(&d->total, false));
        return Object(m);
    }

    static std::string Pad(int64_t v, int width) {
        // The value must not be negative nor have more than width digits, or the unsigned
        // subtraction below wraps round. Pad(5, 2) gives "05".
        std::string s = std::to_string(v);
        return std::string(static_cast<size_t>(width) - s.size(), '0') + s;
    }

    // Only scales up, so nothing is rounded: ScaleTo(125, 2, 4) is 12500, and both stand for 1.25.
    static int64_t ScaleTo(int64_t units, int from, int to) {
        for (int i = from; i < to; ++i) units *= 10;
        return units;
    }

    // A discount of at most the total so far, or a surcharge.
    std::string Adjustment(int64_t* total, bool discount) {
        // (a discount is only drawn while the total is above zero)
        int64_t cents = discount ? Int64(1, std::min<int64_t>(*total, 99999999)) : Int64(1, 100000);
        *total += discount ? -cents : cents;
        std::string amount = std::to_string(cents / 100) + "." + Pad(cents % 100, 2);
        // The amount goes out as a string or as a bare number with equal chance, always with two
        // decimals.
        return Object({Str("description") + ": " + Str(Text(1, 28)),
                       Str("amount") + ": " + (Chance(50) ? Str(amount) : amount)});
    }

    // The amount is drawn on its own and not worked out from the fixed rate; it always raises the
    // total.
    std::string Perception(int64_t* total) {
        int64_t cents = Int64(1, 99999);
        *total += cents;
        return Object(
            {Str("description") + ": " + Str(Text(1, 28)), Str("vatRate") + ": " + Str("3.00"),
             Str("amount") + ": " + Str(std::to_string(cents / 100) + "." + Pad(cents % 100, 2))});
    }

    // Payments that reach the total with the last one only.
    std::string Payments(Doc* d) {
        d->payments = true;
        std::vector<std::string> out;
        int64_t left = d->total;
        for (int n = Int(1, 3); n > 1 && left > 1; --n) {
            // Leaves at least one hundredth for the last payment. With 10.00 due, parts of 4.00
            // and 5.99 leave 0.01; with a total of 0.01 the loop does not run and there is a
            // single payment.
            int64_t part = Int64(1, left - 1);
            left -= part;
            out.push_back(Payment(part));
            d->paid += part;
        }
        // About half of the time the last payment exceeds what is left, by up to 1000.00, and that
        // excess is the change the test expects.
        int64_t last = left + (Chance(50) ? Int64(0, 100000) : 0);
        out.push_back(Payment(last));
        d->paid += last;
        return List(out);
    }

    std::string Payment(int64_t cents) {
        return Object(
            {Str("description") + ": " + Str(Text(1, 28)),
             Str("amount") + ": " + Str(std::to_string(cents / 100) + "." + Pad(cents % 100, 2))});
    }
};

// The amount at the right end of a printed line.
int64_t PrintedAmount(const std::string& line) {
    // Takes the text after the last blank, or the whole line if there is none. The caller adds the
    // results up, so an amount that lowers the total has to come back negative for the sums to
    // agree.
    int64_t cents = 0;
    std::string last = line.substr(line.find_last_of(' ') + 1);
    EXPECT_TRUE(receipts::ParseAnswerAmount(last, &cents)) << line;
    return cents;
}

// Document numbers and day totals depend on every document before, so the loop cannot skip or
// repeat one without changing what is expected later. A failed ASSERT ends the whole test, the
// remaining families included.
TEST(Property, EveryValidDocumentPrintsAndAddsUpAsTheControllerDoes) {
    for (Family family : {Family::F829, Family::MX7, Family::LK50, Family::N740}) {
        SCOPED_TRACE(receipts::FamilyModel(family));
        const sim::Family simFamily = family == Family::F829   ? sim::Family::F829
                                      : family == Family::MX7  ? sim::Family::MX7
                                      : family == Family::LK50 ? sim::Family::LK50
                                                               : sim::Family::N740;
        sim::Controller controller(simFamily, false);
        Generator gen(family, 20260101u + static_cast<uint32_t>(family));
        // Document numbers by counter: B/C (and tickets), A, credit notes B/C and A.
        long counters[4] = {0, 0, 0, 0};
        int64_t daySales = 0, dayCredits = 0;
        for (int n = 0; n < kDocumentsPerFamily; ++n) {
            Doc doc = gen.Next();
            // Puts the document's JSON into the message of any failure below, which is enough to
            // replay that document alone.
            SCOPED_TRACE(doc.json);
            receipts::Plan plan;
            receipts::Refusal refusal;
            ASSERT_TRUE(receipts::PlanReceipt(family, doc.json, &plan, &refusal))
                << refusal.path << ": " << refusal.reason;
            if (doc.kind != Kind::NonFiscal) {
                ASSERT_TRUE(plan.total.has_value());
                EXPECT_EQ(*plan.total, doc.total);
            }
            receipts::Execution run;
            // The total is never negative, so starting the subtotal at -1 makes a plan that never
            // asks for one fail the comparison.
            int64_t printed = 0, subtotal = -1;
            size_t item = 0;
            for (const receipts::Step& step : plan.steps) {
                sim::Outcome out;
                controller.Execute(step.line, &out);
                // Only the bits of kUnrecoverable count as a refusal; other status bits may be
                // set.
                ASSERT_EQ(out.fiscal & receipts::kUnrecoverable, 0)
                    << "refused: " << step.path << " " << std::hex << out.fiscal;
                // One answer per step, in plan order, since the plan and the answers are later
                // read together.
                run.answers.push_back({0, out.fiscal, out.fields, false});
                switch (step.role) {
                case Role::Item:
                    // The description is checked on the first paper line and the amount is read
                    // from the last one, so an item needs at least two lines.
                    ASSERT_GE(out.paper.size(), 2u);
                    EXPECT_EQ(out.paper[0], doc.descriptions[item++]);  // printed whole
                    [[fallthrough]];
                case Role::ItemDiscount:
                case Role::ItemSurcharge:
                case Role::Discount:
                case Role::Surcharge:
                case Role::Perception:
                    ASSERT_FALSE(out.paper.empty());
                    printed += PrintedAmount(out.paper.back());
                    break;
                case Role::Subtotal:
                    // If a plan asks more than once, the last subtotal is the one compared.
                    ASSERT_TRUE(receipts::ParseAnswerAmount(out.fields[1], &subtotal));
                    break;
                default: break;
                }
            }
            EXPECT_FALSE(controller.DocumentOpen());
            receipts::Result result = receipts::ReadAnswers(plan, run);
            ASSERT_TRUE(result.ok);
            if (doc.kind == Kind::NonFiscal) {
                EXPECT_FALSE(result.documentNumber.has_value());
                continue;
            }
            // The total: the controller's subtotal, the sum of the printed lines, and ours.
            EXPECT_EQ(subtotal, printed);
            EXPECT_EQ(subtotal, doc.total);
            EXPECT_EQ(result.total, doc.total);
            EXPECT_EQ(result.change, doc.payments ? doc.paid - doc.total : 0);
            // Goes by the plan's kind rather than the document's. An A credit note is left out
            // because the choice below picks its counter first.
            bool a = plan.kind == Kind::InvoiceA || plan.kind == Kind::DebitNoteA ||
                     plan.kind == Kind::ReceiptA;
            int counter = plan.kind == Kind::CreditNoteBC  ? 2
                          : plan.kind == Kind::CreditNoteA ? 3
                          : a                              ? 1
                                                           : 0;
            // Invoices, debit notes and receipts of the same letter share a counter, and tickets
            // count with B/C. Counting up before comparing means the first document is expected to
            // be number 1, with no gaps afterwards.
            EXPECT_EQ(result.documentNumber, ++counters[counter]);
            (counter >= 2 ? dayCredits : daySales) += doc.total;
        }
        // The day's report adds up the same.
        sim::Outcome x;
        // Sent straight to the controller rather than through a plan's steps; the closing plan is
        // then used only to read the answer, passed as a run with a single step.
        controller.Execute(std::string("9\x1c") + "X", &x);
        receipts::Result day = receipts::ReadAnswers(receipts::PlanClosing(family, 'X'),
                                                     {{{0, x.fiscal, x.fields, false}}});
        ASSERT_TRUE(day.ok);
        ASSERT_TRUE(day.closingFacts.has_value());
        EXPECT_EQ(day.closingFacts->sales.total, daySales);
        EXPECT_EQ(day.closingFacts->lastDocumentBC, counters[0]);
        EXPECT_EQ(day.closingFacts->lastDocumentA, counters[1]);
        // For the other families no credit note was drawn, so there is nothing to compare.
        if (receipts::SecondFamily(family)) {
            ASSERT_TRUE(day.closingFacts->credits.has_value());
            EXPECT_EQ(day.closingFacts->credits->total, dayCredits);
            EXPECT_EQ(day.closingFacts->lastCreditNoteBC, counters[2]);
            EXPECT_EQ(day.closingFacts->lastCreditNoteA, counters[3]);
        }
    }
}

}  // namespace
