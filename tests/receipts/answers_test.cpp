// The answers to a plan read back into the result a point of sale acts on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receipts/receipts.h"

namespace {

using nlohmann::json;
using receipts::Answer;
using receipts::Execution;
using receipts::Family;
using receipts::Plan;

// Bits of the fiscal status word, combined by the cases below to imitate a controller in a given
// state. This one is present in the ordinary good answer, so reading answers must not take a
// non-zero fiscal word for a failure.
constexpr uint16_t kInitialised = 0x0200;
// Both bits together mark a document open in the receipt cases; with kInitialised the word is
// 0x3200. The cancel cases set 0x2000 alone, and that is already enough for a document to count as
// open.
constexpr uint16_t kOpenOnTicket = 0x1000 | 0x2000;
// 0x8010: the high bit plus bit 4, an invalid field. With kInitialised and kOpenOnTicket it makes
// 0xB210, the "B210" expected in the errors below.
constexpr uint16_t kRefusedField = 0x8000 | 0x0010;
// 0x8020: the high bit plus bit 5, a command not valid in the current state. With the same two
// constants added it makes 0xB220.
constexpr uint16_t kRefusedState = 0x8000 | 0x0020;

Plan PlanOf(Family family, const char* json) {
    Plan plan;
    receipts::Refusal refusal;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // Plan. A document that is refused fails the test with its reason, and the caller goes on with
    // the plan as it was left.
    EXPECT_TRUE(receipts::PlanReceipt(family, json, &plan, &refusal)) << refusal.reason;
    return plan;
}

// An accepted command: printer word 0, fiscal word without error bits, and the last member false
// because the fields are the command's own reply. The cases set that member to true when a status
// answer was kept in the reply's place.
Answer Good(std::vector<std::string> fields = {}, uint16_t fiscal = kInitialised) {
    return Answer{0, fiscal, std::move(fields), false};
}

// The sale adds up to 4.25 + 2 x 1.10 = 6.45; paid with 10.00, the change is 3.55. The VAT in the
// answers fits prices that include it: 6.45 - 6.45 / 1.21 = 1.12. On MX7 its plan has six steps:
// opening, two items, subtotal, payment and close.
const char* const kSale = R"({"kind": "ticket",
    "items": [{"description": "Yerba", "quantity": 1, "unitPrice": "4.25", "vatRate": 21},
              {"description": "Azucar", "quantity": 2, "unitPrice": "1.10", "vatRate": 21}],
    "payments": [{"description": "Efectivo", "amount": "10.00"}]})";
// Without payments the plan has four steps: opening, item, subtotal and close. The change is then
// "0.00" and not null.
const char* const kNoPayment = R"({"kind": "ticket",
    "items": [{"description": "Yerba", "quantity": 1, "unitPrice": "4.25", "vatRate": 21}]})";
// The customer is sent before the opening, so this plan has five steps and the opening is step 1,
// not 0.
const char* const kInvoiceA = R"({"kind": "invoiceA",
    "customer": {"name": "Cliente SA", "taxId": "30712345671", "taxIdKind": "cuit",
                 "vatResponsibility": "registered"},
    "items": [{"description": "Yerba", "quantity": 1, "unitPrice": "4.25", "vatRate": 21}]})";

// The whole result as JSON, so that every name and value is checked at once.
struct Case {
    const char* name;
    Family family;
    const char* document;
    // The answers in the order of the plan's steps, then whether open documents were closed after
    // the failure, then the words for the refusal. The last two are left out when the document
    // went through.
    Execution execution;
    json result;
};

std::vector<Case> Cases() {
    // Reply to the subtotal: item count, total, VAT, and two amounts that the result does not
    // show. The count is of lines: 2 here, although three units are sold.
    const std::vector<std::string> subtotal = {"2", "6.45", "1.12", "0.00", "0.00"};
    const Answer inDoc = Good({}, kInitialised | kOpenOnTicket);
    // The members a receipt result always has, set to what they are when nothing is known. Because
    // results are compared whole, a name that is left out fails just as a wrong value does.
    const json receiptFields = {
        {"documentNumber", nullptr}, {"total", nullptr},  {"vat", nullptr},
        {"itemCount", nullptr},      {"change", nullptr}, {"cancelled", false}};
    // Lays a case's own members over the defaults, replacing those of the same name. "error" is
    // not among the defaults, so a case without it also demands that the result has none.
    auto receipt = [&](json over) {
        json r = receiptFields;
        r.update(over);
        return r;
    };
    // Answers pair with steps by position, from 0. In the refused item, two good answers precede
    // the bad one, so the error is step 2, "items[1]". "cancelled" needs both a document of ours
    // that was opened and the closing of documents: a refused opening leaves it false even when
    // the closing ran. A status answer kept in place of the close gives the number from the
    // counter of that kind: the first field for the MX7 ticket (31), the third for the LK50
    // invoice A (17). Where the 829 has no such field, the number stays null and the receipt is
    // still ok.
    return {
        {"a sale printed: number, totals and change",
         Family::MX7,
         kSale,
         {{Good(), inDoc, inDoc, Good(subtotal), Good({"3.55"}), Good({"00000124"})}},
         receipt({{"ok", true},
                  {"kind", "ticket"},
                  {"documentNumber", 124},
                  {"total", "6.45"},
                  {"vat", "1.12"},
                  {"itemCount", 2},
                  {"change", "3.55"}})},
        {"the same sale on the second family",
         Family::LK50,
         kSale,
         {{Good({"00000124"}), inDoc, inDoc, Good(subtotal), Good({"3.55"}), Good({"00000124"})}},
         receipt({{"ok", true},
                  {"kind", "invoiceBC"},
                  {"documentNumber", 124},
                  {"total", "6.45"},
                  {"vat", "1.12"},
                  {"itemCount", 2},
                  {"change", "3.55"}})},
        {"without payments the controller settles the total: no change",
         Family::MX7,
         kNoPayment,
         {{Good(), inDoc, Good({"1", "4.25", "0.74", "0.00", "0.00"}), Good({"00000009"})}},
         receipt({{"ok", true},
                  {"kind", "ticket"},
                  {"documentNumber", 9},
                  {"total", "4.25"},
                  {"vat", "0.74"},
                  {"itemCount", 1},
                  {"change", "0.00"}})},
        {"an item refused: the step, the words, and the document cancelled by the closing",
         Family::MX7,
         kSale,
         {{Good(), inDoc, Answer{0, kRefusedField | kInitialised | kOpenOnTicket, {}, false}},
          true,
          "Datos no validos en un campo"},
         receipt({{"ok", false},
                  {"kind", "ticket"},
                  {"cancelled", true},
                  {"error",
                   {{"step", 2},
                    {"path", "items[1]"},
                    {"command", "42h"},
                    {"reason", "Datos no validos en un campo"},
                    {"printerStatus", "0000"},
                    {"fiscalStatus", "B210"}}}})},
        {"refused without the closing of documents: not cancelled",
         Family::MX7,
         kSale,
         {{Good(), Answer{0, kRefusedField | kInitialised | kOpenOnTicket, {}, false}},
          false,
          "Datos no validos en un campo"},
         receipt({{"ok", false},
                  {"kind", "ticket"},
                  {"error",
                   {{"step", 1},
                    {"path", "items[0]"},
                    {"command", "42h"},
                    {"reason", "Datos no validos en un campo"},
                    {"printerStatus", "0000"},
                    {"fiscalStatus", "B210"}}}})},
        {"the opening refused, another document being open: ours was never opened",
         Family::LK50,
         kSale,
         {{Answer{0, kRefusedState | kInitialised | kOpenOnTicket, {}, false}}, true, ""},
         receipt({{"ok", false},
                  {"kind", "invoiceBC"},
                  {"error",
                   {{"step", 0},
                    {"path", "kind"},
                    {"command", "40h"},
                    {"reason", "El controlador rechazo el comando (estado fiscal B220)"},
                    {"printerStatus", "0000"},
                    {"fiscalStatus", "B220"}}}})},
        {"the customer refused before the opening",
         Family::LK50,
         kInvoiceA,
         {{Answer{0, kRefusedField | kInitialised, {}, false}},
          true,
          "Datos no validos en un campo"},
         receipt({{"ok", false},
                  {"kind", "invoiceA"},
                  {"error",
                   {{"step", 0},
                    {"path", "customer"},
                    {"command", "62h"},
                    {"reason", "Datos no validos en un campo"},
                    {"printerStatus", "0000"},
                    {"fiscalStatus", "8210"}}}})},
        {"answers that stop short: the first step without an answer",
         Family::MX7,
         kSale,
         {{Good(), inDoc}, false, ""},
         receipt({{"ok", false},
                  {"kind", "ticket"},
                  {"error",
                   {{"step", 2},
                    {"path", "items[1]"},
                    {"command", "42h"},
                    {"reason", "El controlador no respondio a todos los comandos"},
                    {"printerStatus", nullptr},
                    {"fiscalStatus", nullptr}}}})},
        {"the close met a printer condition: the number from the status kept in its place",
         Family::LK50,
         kInvoiceA,
         {{Good(), Good({"00000001"}), inDoc, Good({"1", "4.25", "0.74", "0.00", "0.00"}),
           Answer{0, kInitialised, {"00000030", "0002", "00000017", "0000", "0", "0", "0"}, true}}},
         receipt({{"ok", true},
                  {"kind", "invoiceA"},
                  {"documentNumber", 17},
                  {"total", "4.25"},
                  {"vat", "0.74"},
                  {"itemCount", 1},
                  {"change", "0.00"}})},
        {"the same on the first family: its ticket counter",
         Family::MX7,
         kNoPayment,
         {{Good(), inDoc, Good({"1", "4.25", "0.74", "0.00", "0.00"}),
           Answer{0, kInitialised, {"00000031", "0002", "00000017"}, true}}},
         receipt({{"ok", true},
                  {"kind", "ticket"},
                  {"documentNumber", 31},
                  {"total", "4.25"},
                  {"vat", "0.74"},
                  {"itemCount", 1},
                  {"change", "0.00"}})},
        {"the 829's status names no invoice A: the number stays unknown",
         Family::F829,
         kInvoiceA,
         {{Good(), Good(), inDoc, Good({"1", "4.25", "0.74", "0.00", "0.00"}),
           Answer{0, kInitialised, {"00000031"}, true}}},
         receipt({{"ok", true},
                  {"kind", "invoiceA"},
                  {"total", "4.25"},
                  {"vat", "0.74"},
                  {"itemCount", 1},
                  {"change", "0.00"}})},
        {"a subtotal kept as a status answer gives no totals",
         Family::MX7,
         kNoPayment,
         {{Good(), inDoc, Answer{0, kInitialised, {"00000031", "0003", "00000017"}, true},
           Good({"00000032"})}},
         receipt({{"ok", true}, {"kind", "ticket"}, {"documentNumber", 32}, {"change", "0.00"}})},
        {"a credit note closes as a homologated document",
         Family::N740,
         R"({"kind": "creditNoteBC", "items": [{"description": "x", "quantity": 1, "unitPrice": 10, "vatRate": 21}]})",
         {{Good({"00000007"}), inDoc, Good({"1", "10.00", "1.74", "0.00", "0.00"}),
           Good({"00000007"})}},
         receipt({{"ok", true},
                  {"kind", "creditNoteBC"},
                  {"documentNumber", 7},
                  {"total", "10.00"},
                  {"vat", "1.74"},
                  {"itemCount", 1},
                  {"change", "0.00"}})},
        {"a non-fiscal document has no number or totals",
         Family::MX7,
         R"({"kind": "nonFiscal", "lines": ["a"]})",
         {{Good(), Good(), Good()}},
         receipt({{"ok", true}, {"kind", "nonFiscal"}})},
    };
}

TEST(Answers, ReceiptResults) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The plan is made anew for the case's family, since the family decides the steps and what
        // an answer's fields mean.
        Plan plan = PlanOf(c.family, c.document);
        json got = receipts::ResultJson(receipts::ReadAnswers(plan, c.execution));
        // The dump shows the whole result on a mismatch, which otherwise would not say which
        // member differs.
        EXPECT_EQ(got, c.result) << got.dump(1);
    }
}

TEST(Answers, ClosingFacts) {
    // Fields are found by position, and their order is not that of the result: the first is the
    // closing's number (12), the second the cancelled documents (1), the fourth the non-fiscal
    // ones (3) and the fifth the fiscal ones (40). Five sales amounts start at the ninth field and
    // five credit amounts at the sixteenth. The sixth field, "0", has no member in the result.
    Execution second{
        {Good({"0012",     "1",       "2",      "3",     "40",   "0",    "00000124",
               "00000007", "1234.50", "214.26", "10.00", "5.00", "0.00", "00000003",
               "00000001", "20.00",   "3.47",   "0.00",  "0.00", "0.00", "00000002"})}};
    json got = receipts::ResultJson(
        receipts::ReadAnswers(receipts::PlanClosing(Family::LK50, 'Z'), second));
    // Counters become JSON numbers without their leading zeros, "0012" giving 12, while amounts
    // stay texts so that "1234.50" keeps its last zero.
    json want = {{"ok", true},
                 {"kind", "Z"},
                 {"number", 12},
                 {"documents",
                  {{"fiscal", 40},
                   {"cancelled", 1},
                   {"nonFiscal", 3},
                   {"nonFiscalHomologated", 2},
                   {"lastDocumentBC", 124},
                   {"lastDocumentA", 7},
                   {"lastCreditNoteBC", 3},
                   {"lastCreditNoteA", 1},
                   {"lastDeliveryNote", 2}}},
                 {"sales",
                  {{"total", "1234.50"},
                   {"vat", "214.26"},
                   {"internalTaxes", "10.00"},
                   {"perceptions", "5.00"},
                   {"vatNotRegistered", "0.00"}}},
                 {"credits",
                  {{"total", "20.00"},
                   {"vat", "3.47"},
                   {"internalTaxes", "0.00"},
                   {"perceptions", "0.00"},
                   {"vatNotRegistered", "0.00"}}}};
    EXPECT_EQ(got, want) << got.dump(1);

    // The first family's answer ends after eleven fields, at the third sales amount. What it does
    // not carry must come out as null and not as zero.
    Execution first{{Good(
        {"0003", "0", "0", "1", "5", "0", "00000031", "00000002", "99.99", "17.35", "0.00"})}};
    got =
        receipts::ResultJson(receipts::ReadAnswers(receipts::PlanClosing(Family::MX7, 'X'), first));
    EXPECT_EQ(got["kind"], "X");
    EXPECT_EQ(got["number"], 3);
    EXPECT_EQ(got["documents"]["fiscal"], 5);
    EXPECT_EQ(got["documents"]["lastDocumentBC"], 31);
    EXPECT_EQ(got["documents"]["lastCreditNoteBC"], nullptr);  // the first family has none
    EXPECT_EQ(got["sales"]["total"], "99.99");
    // The [] of a json that is not const adds a null for a name it lacks, so these checks hold
    // whether the member is null or absent.
    EXPECT_EQ(got["sales"]["perceptions"], nullptr);
    EXPECT_EQ(got["credits"], nullptr);

    // A document was open when the closing was asked for. The flag says documents were closed
    // afterwards, yet the result remains a failure: closing the open document does not carry out
    // the Z.
    Execution refused{{Answer{0, kRefusedState | kInitialised | kOpenOnTicket, {}, false}},
                      true,
                      "Comando invalido para el estado actual"};
    got = receipts::ResultJson(
        receipts::ReadAnswers(receipts::PlanClosing(Family::MX7, 'Z'), refused));
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["number"], nullptr);
    EXPECT_EQ(got["error"]["command"], "39h");
    EXPECT_EQ(got["error"]["reason"], "Comando invalido para el estado actual");
}

TEST(Answers, CopyAndCancel) {
    Plan copy;
    receipts::Refusal refusal;
    ASSERT_TRUE(receipts::PlanCopy(Family::LK50, &copy, &refusal));
    // Compared whole, so a copy's result has these three members and none of a receipt's, such as
    // "documentNumber" or "total".
    EXPECT_EQ(receipts::ResultJson(receipts::ReadAnswers(copy, {{Good({"3"})}})),
              (json{{"ok", true}, {"kind", "copy"}, {"copyNumber", 3}}));

    // For a cancel, "ok" means that no document is left open, not that the command was accepted.
    // Refused with fiscal word 0x8220, nothing was open: ok, and nothing cancelled, even with the
    // closing flag set. Refused with 0xA220, bit 0x2000 says a document is open, and the flag
    // decides: closed afterwards is ok and cancelled, left open is an error. Without an answer
    // nothing is known, so that is an error too.
    struct {
        const char* name;
        Execution execution;
        bool ok, cancelled, error;
    } cases[] = {
        {"cancelled", {{Good()}}, true, true, false},
        {"nothing was open",
         {{Answer{0, kRefusedState | kInitialised, {}, false}}, true, ""},
         true,
         false,
         false},
        {"refused with a document open, closed after",
         {{Answer{0, kRefusedState | kInitialised | 0x2000, {}, false}}, true, ""},
         true,
         true,
         false},
        {"refused with a document open, left open",
         {{Answer{0, kRefusedState | kInitialised | 0x2000, {}, false}}, false, ""},
         false,
         false,
         true},
        {"no answer", {{}, false, ""}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both families must read a cancel alike, although their plans are made separately.
        for (Family family : {Family::MX7, Family::LK50}) {
            json got = receipts::ResultJson(
                receipts::ReadAnswers(receipts::PlanCancel(family), c.execution));
            EXPECT_EQ(got["ok"], c.ok);
            EXPECT_EQ(got["kind"], "cancel");
            EXPECT_EQ(got["cancelled"], c.cancelled);
            // Asked with contains, because reading got["error"] would add the member and hide its
            // absence.
            EXPECT_EQ(got.contains("error"), c.error) << got.dump();
        }
    }
}

TEST(Answers, FromTextsAndRecords) {
    Answer a;
    // The text is cut into pieces because a \x escape takes as many hex digits as follow it:
    // written in one piece, "\x1cB210" would swallow the B210.
    ASSERT_TRUE(
        receipts::AnswerFromText("0080\x1c"
                                 "B210\x1c"
                                 "00000124\x1c"
                                 "0.00",
                                 &a));
    // The first two fields are the printer and fiscal words, four hex digits each; what follows
    // goes to fields as text, with its zeros kept.
    EXPECT_EQ(a.printer, 0x0080);
    EXPECT_EQ(a.fiscal, 0xB210);
    EXPECT_EQ(a.fields, (std::vector<std::string>{"00000124", "0.00"}));
    ASSERT_TRUE(
        receipts::AnswerFromText("0000\x1c"
                                 "0600",
                                 &a));
    // The same Answer is filled again, so the two fields of the previous call have to be cleared,
    // not added to.
    EXPECT_TRUE(a.fields.empty());
    // A record writes each status word as sixteen binary digits: 0000011000000000 is 0x0600. A
    // leading "E" field is passed over, and the line end must not stay attached to the last field.
    for (const char* record : {"0000000000000000|0000011000000000|00000124|0.00\r\n",
                               "E|0000000000000000|0000011000000000|00000124|0.00"}) {
        SCOPED_TRACE(record);
        ASSERT_TRUE(receipts::AnswerFromRecord(record, &a));
        EXPECT_EQ(a.printer, 0);
        EXPECT_EQ(a.fiscal, 0x0600);
        EXPECT_EQ(a.fields, (std::vector<std::string>{"00000124", "0.00"}));
    }
    // Refused in turn: no text, one word where two are needed, a digit that is not hex, and a word
    // of five digits.
    for (const char* bad : {"", "0000",
                            "00G0\x1c"
                            "0000",
                            "0000\x1c"
                            "00000"})
        EXPECT_FALSE(receipts::AnswerFromText(bad, &a)) << bad;
    // Refused in turn: no text, a single word, a first word of fifteen digits, and a digit that is
    // not binary.
    for (const char* bad : {"", "0000000000000000", "000000000000000|0000000000000000",
                            "0000000000000002|0000000000000000"})
        EXPECT_FALSE(receipts::AnswerFromRecord(bad, &a)) << bad;
}

TEST(Answers, AmountsAndNumbersAsControllersWriteThem) {
    // Amounts become whole cents: "-3.2" gives -320 and "7." gives 700. Surrounding spaces and a
    // missing digit on either side of the point are accepted here, unlike in ParseDecimal, which
    // reads the documents. A third decimal is refused and not rounded, so "1.005" gives no amount.
    struct {
        const char* text;
        bool ok;
        int64_t cents;
    } amounts[] = {{"1234.50", true, 123450}, {" 12 ", true, 1200}, {"-3.2", true, -320},
                   {".5", true, 50},          {"7.", true, 700},    {"1.005", false, 0},
                   {"abc", false, 0},         {"", false, 0}};
    for (const auto& a : amounts) {
        int64_t cents = 0;
        EXPECT_EQ(receipts::ParseAnswerAmount(a.text, &cents), a.ok) << a.text;
        // On a refusal the return value is what counts; the cents are not looked at.
        if (a.ok) {
            EXPECT_EQ(cents, a.cents) << a.text;
        }
    }
    long n = 0;
    // Leading zeros do not mean octal: "00000124" is 124, where octal would give 84.
    EXPECT_TRUE(receipts::ParseAnswerNumber("00000124", &n));
    EXPECT_EQ(n, 124);
    EXPECT_FALSE(receipts::ParseAnswerNumber("12a", &n));
    // Ten digits are refused although 1234567890 would still fit in 32 signed bits, so the bound
    // is on the length and does not wait for an overflow.
    EXPECT_FALSE(receipts::ParseAnswerNumber("1234567890", &n));
}

}  // namespace
