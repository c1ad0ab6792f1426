// Documents to the exact command lines of each family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receipts/receipts.h"

namespace {

using receipts::Family;
using receipts::Plan;
using receipts::Refusal;

// Lines are written with '|' for FS.
std::string Bars(std::string s) {
    // Works on the by-value copy, leaving the caller's string alone. Every bar is converted, so
    // expected text cannot contain a literal '|'.
    for (char& c : s)
        if (c == '|') c = '\x1c';
    return s;
}

// Converts a whole list of expected lines, keeping their order and number, so that it can be
// compared directly with Plan::Lines().
std::vector<std::string> Bars(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(Bars(l));
    return out;
}

// Each case runs on both families of its pair, so one expected list serves two models. This pair
// and the next must have the same length: the test picks one with a conditional expression, which
// yields an array to loop over only when both array types match.
constexpr Family kFirst[] = {Family::F829, Family::MX7};
constexpr Family kSecond[] = {Family::LK50, Family::N740};

// The JSON goes in, and both the full list of lines and the total must come out. A document that
// prints differently on the two pairs needs two cases, as kSale has.
struct Case {
    const char* name;
    bool second;  // the family the lines are those of
    const char* json;
    std::vector<std::string> lines;
    // Written as FormatCents prints it, such as "6.45". Null demands that the plan has no total,
    // which is stricter than leaving it unchecked.
    const char* total;  // the total worked out, or null for none
};

// Mixes quoted and bare numbers on purpose of coverage: "1" and 2, "4.25" and 1.10 must be read
// alike. The total is 1 x 4.25 + 2 x 1.10 = 6.45; the payment of 10.00 is larger and does not
// enter it.
const char* const kSale = R"({"kind": "ticket",
    "items": [{"description": "Yerba mate 1 kg", "quantity": "1", "unitPrice": "4.25", "vatRate": "21.00"},
              {"description": "Azucar 1 kg", "quantity": 2, "unitPrice": 1.10, "vatRate": 21}],
    "payments": [{"description": "Efectivo", "amount": "10.00"}]})";

// Every part a first-family invoice takes; texts with characters of code page 437.
const char* const kInvoiceA = R"({"kind": "invoiceA", "station": "slip", "printSubtotal": true,
    "customer": {"name": "Almacén Ñandú SRL", "taxId": "30712345671", "taxIdKind": "cuit",
                 "vatResponsibility": "registered"},
    "fiscalText": ["Pedido 4411", ""],
    "items": [{"description": "Café molido 500 g", "quantity": "1.5", "unitPrice": "10.10",
               "vatRate": "10.5", "internalTax": {"coefficient": "0.125"},
               "discount": {"description": "Promo", "amount": "1"},
               "surcharge": {"description": "Envio", "amount": 0.5}},
              {"description": "Café molido 500 g", "quantity": "0.5", "unitPrice": "10.10",
               "vatRate": "10.5", "negative": true}],
    "discounts": [{"description": "Cliente frecuente", "amount": "2.00"}],
    "surcharges": [{"description": "Tarjeta", "amount": "1.25"}],
    "perceptions": [{"description": "Perc. IIBB", "vatRate": "3", "amount": "0.75"}],
    "payments": [{"description": "Cheque", "amount": "5"}, {"description": "Efectivo", "amount": "5.50"}]})";

const std::vector<Case> kCases = {
    {"the sale of the issue: a tique",
     false,
     kSale,
     {"@|T|T", "B|Yerba mate 1 kg|1.0000000000|4.25|21.00|M|0.00000000|0|T",
      "B|Azucar 1 kg|2.0000000000|1.10|21.00|M|0.00000000|0|T", "C|N|Subtotal|0",
      "D|Efectivo|10.00|T|0", "E"},
     "6.45"},
    {"the sale of the issue: a Factura B/C on the ticket station, prices of four decimals",
     true,
     kSale,
     {"@|B|T", "B|Yerba mate 1 kg|1.0000000000|4.2500|21.00|M|0.00000000|0|T",
      "B|Azucar 1 kg|2.0000000000|1.1000|21.00|M|0.00000000|0|T", "C|N|Subtotal|0",
      "D|Efectivo|10.00|T|0", "E"},
     "6.45"},
    {"an invoice A with all its parts",
     false,
     kInvoiceA,
     {"b|Almac\x82n \xa5"
      "and\xa3 SRL|30712345671|I|C",
      "@|A|S", "A|Pedido 4411|0", "A||0",
      "B|Caf\x82 molido 500 g|1.5000000000|10.10|10.50|M|0.12500000|0|T", "U|Promo|1.00|m|0|T",
      "U|Envio|0.50|M|0|T", "B|Caf\x82 molido 500 g|0.5000000000|10.10|10.50|m|0.00000000|0|T",
      "T|Cliente frecuente|2.00|m|0|T", "T|Tarjeta|1.25|M|0|T", "`|3.00|Perc. IIBB|0.75",
      "C|P|Subtotal|0", "D|Cheque|5.00|T|0", "D|Efectivo|5.50|T|0", "E"},
     // 15.15 - 1 + 0.50 - 5.05 - 2 + 1.25 + 0.75
     "9.60"},
    {"an invoice A: the address and the forms of internal taxes of the second family",
     true,
     R"({"kind": "invoiceA",
         "customer": {"name": "Cliente SA", "taxId": "30712345671", "taxIdKind": "cuit",
                      "vatResponsibility": "monotributo", "address": "Calle 1 nro 234"},
         "items": [{"description": "Vino", "quantity": 1, "unitPrice": "9.9999", "vatRate": 21,
                    "internalTax": {"amount": "1.5"}},
                   {"description": "Cigarrillos", "quantity": 3, "unitPrice": "2.5", "vatRate": 21,
                    "internalTax": {"percent": "12.345"}},
                   {"description": "Gaseosa", "quantity": 1, "unitPrice": "1", "vatRate": 21,
                    "internalTax": {"fixedCoefficient": "0.4563"}}]})",
     {"b|Cliente SA|30712345671|M|C|Calle 1 nro 234", "@|A|T",
      "B|Vino|1.0000000000|9.9999|21.00|M|$1.50000000|0|T",
      "B|Cigarrillos|3.0000000000|2.5000|21.00|M|%12.34500000|0|T",
      "B|Gaseosa|1.0000000000|1.0000|21.00|M|+0.45630000|0|T", "C|N|Subtotal|0", "E"},
     "18.50"},  // 10.00 + 7.50 + 1.00
    {"a credit note B/C: a homologated document with its reference",
     true,
     R"({"kind": "creditNoteBC", "reference": "0001-00000123",
         "items": [{"description": "Devolucion", "quantity": 1, "unitPrice": 10, "vatRate": 21}]})",
     {"\x80|S|T|0001-00000123", "B|Devolucion|1.0000000000|10.0000|21.00|M|0.00000000|0|T",
      "C|N|Subtotal|0", "\x81"},
     "10.00"},
    {"a credit note A without a reference",
     true,
     R"({"kind": "creditNoteA",
         "customer": {"name": "Cliente SA", "taxId": "30712345671", "taxIdKind": "cuit",
                      "vatResponsibility": "registered"},
         "items": [{"description": "Devolucion", "quantity": 1, "unitPrice": 10, "vatRate": 21}]})",
     {"b|Cliente SA|30712345671|I|C|", "\x80|R|T|",
      "B|Devolucion|1.0000000000|10.0000|21.00|M|0.00000000|0|T", "C|N|Subtotal|0", "\x81"},
     "10.00"},
    {"a receipt B/C with its text",
     true,
     R"({"kind": "receiptBC", "receiptLines": ["Recibi de Juan Perez la suma de pesos cien"],
         "items": [{"description": "Cuota marzo", "quantity": 1, "unitPrice": 100, "vatRate": 0}],
         "payments": [{"description": "Efectivo", "amount": 100}]})",
     {"@|b|T", "\x97|Recibi de Juan Perez la suma de pesos cien",
      "B|Cuota marzo|1.0000000000|100.0000|0.00|M|0.00000000|0|T", "C|N|Subtotal|0",
      "D|Efectivo|100.00|T|0", "E"},
     "100.00"},
    {"a debit note A and a debit note B/C open as their letters",
     true,
     R"({"kind": "debitNoteBC",
         "customer": {"name": "Juan Perez", "taxId": "20123456", "taxIdKind": "dni",
                      "vatResponsibility": "finalConsumer"},
         "items": [{"description": "Intereses", "quantity": 1, "unitPrice": "3.3", "vatRate": 21}]})",
     {"b|Juan Perez|20123456|C|2|", "@|E|T",
      "B|Intereses|1.0000000000|3.3000|21.00|M|0.00000000|0|T", "C|N|Subtotal|0", "E"},
     "3.30"},
    {"a customer without a document",
     true,
     R"({"kind": "invoiceBC",
         "customer": {"name": "Consumidor", "taxIdKind": "none", "vatResponsibility": "finalConsumer"},
         "items": [{"description": "x", "quantity": 1, "unitPrice": 1, "vatRate": 21}]})",
     {"b|Consumidor||C| |", "@|B|T", "B|x|1.0000000000|1.0000|21.00|M|0.00000000|0|T",
      "C|N|Subtotal|0", "E"},
     "1.00"},
    {"a non-fiscal document on the slip",
     false,
     R"({"kind": "nonFiscal", "station": "slip", "lines": ["Turno 42", "", "Gracias"]})",
     {"G", "I|Turno 42|0", "I||0", "I|Gracias|0", "J"},
     nullptr},
    {"a non-fiscal document on the ticket station",
     true,
     R"({"kind": "nonFiscal", "lines": ["Turno 42"]})",
     {"H", "I|Turno 42|0", "J"},
     nullptr},
};

// Runs each case on both families of its pair; the nested traces name the case and the model when
// a check fails.
TEST(Lines, DocumentsGiveEachFamilyItsCommandLines) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (Family family : c.second ? kSecond : kFirst) {
            SCOPED_TRACE(receipts::FamilyModel(family));
            Plan plan;
            Refusal refusal;
            // Must be fatal, since the plan is examined right after it. The message shows the JSON
            // path and the reason of the refusal.
            ASSERT_TRUE(receipts::PlanReceipt(family, c.json, &plan, &refusal))
                << refusal.path << ": " << refusal.reason;
            // Compares the whole list, so a missing, extra or misplaced line fails as well as a
            // wrong field. This fixes the order too: the customer line comes before the opening,
            // and the subtotal before the payments.
            EXPECT_EQ(plan.Lines(), Bars(c.lines));
            if (c.total) {
                // Fatal, because the next line dereferences the optional.
                ASSERT_TRUE(plan.total.has_value());
                EXPECT_EQ(receipts::FormatCents(*plan.total), c.total);
            } else {
                EXPECT_FALSE(plan.total.has_value());
            }
        }
    }
}

// Where each line comes from: the JSON path a failure names.
TEST(Lines, StepsNameThePartOfTheDocumentTheyPrint) {
    Plan plan;
    Refusal refusal;
    // kInvoiceA is used because it has nearly every optional part, so most kinds of path appear in
    // a single plan.
    ASSERT_TRUE(receipts::PlanReceipt(Family::MX7, kInvoiceA, &plan, &refusal)) << refusal.reason;
    std::vector<std::string> paths;
    for (const auto& s : plan.steps) paths.push_back(s.path);
    // There is one path for each of the fifteen lines. The opening line is traced to "kind", and
    // an item's discount and surcharge have paths of their own below the item. The subtotal and
    // the closing line have an empty path, as no part of the document supplies them.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "customer", "kind", "fiscalText[0]", "fiscalText[1]", "items[0]",
                         "items[0].discount", "items[0].surcharge", "items[1]", "discounts[0]",
                         "surcharges[0]", "perceptions[0]", "", "payments[0]", "payments[1]", ""}));
    EXPECT_EQ(plan.kind, receipts::Kind::InvoiceA);
    // Payments are added up in hundredths: 5 + 5.50 gives 1050. This is kept apart from the total,
    // which is 960 for the same document.
    EXPECT_EQ(plan.paid, 1050);
}

// A ticket opens what the family has for a final consumer, and the plan says which.
TEST(Lines, TicketOpensATiqueOrAFacturaBC) {
    // The same JSON goes to all four families, so only the family can account for a different
    // kind.
    for (Family family : {Family::F829, Family::MX7, Family::LK50, Family::N740}) {
        Plan plan;
        Refusal refusal;
        ASSERT_TRUE(receipts::PlanReceipt(family, kSale, &plan, &refusal));
        // Making one side a std::string compares the characters; two const char* operands would be
        // compared by address.
        EXPECT_EQ(receipts::KindName(plan.kind),
                  std::string(receipts::SecondFamily(family) ? "invoiceBC" : "ticket"));
    }
}

TEST(Lines, ClosingsCopiesAndCancelling) {
    // On the first pair, cancelling is a payment-style D line with amount 0.00 and C where
    // payments carry T. On the second it is a command of a single byte with no fields, and so is
    // the copy.
    struct {
        Family family;
        const char* closingJson;
        const char* closing;
        const char* cancel;
        const char* copy;  // null: the family has no copy
    } cases[] = {
        {Family::F829, R"({"kind": "Z"})", "9|Z", "D| |0.00|C|0", nullptr},
        {Family::MX7, R"({"kind": "X"})", "9|X", "D| |0.00|C|0", nullptr},
        {Family::LK50, R"({"kind": "Z"})", "9|Z", "\x98", "\x99"},
        {Family::N740, R"({"kind": "X"})", "9|X", "\x98", "\x99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(receipts::FamilyModel(c.family));
        // The same plan receives the closing and then the copy. As each comparison expects exactly
        // one line, planning must replace the earlier steps and not append to them.
        Plan plan;
        Refusal refusal;
        ASSERT_TRUE(receipts::PlanClosing(c.family, c.closingJson, &plan, &refusal));
        // Spelling out the vector type selects the list overload of Bars, which matches what
        // Lines() returns.
        EXPECT_EQ(plan.Lines(), Bars(std::vector<std::string>{c.closing}));
        EXPECT_EQ(receipts::PlanCancel(c.family).Lines(), Bars(std::vector<std::string>{c.cancel}));
        if (c.copy) {
            ASSERT_TRUE(receipts::PlanCopy(c.family, &plan, &refusal));
            // No Bars here, because the copy command has no separators to convert.
            EXPECT_EQ(plan.Lines(), std::vector<std::string>{c.copy});
        } else {
            EXPECT_FALSE(receipts::PlanCopy(c.family, &plan, &refusal));
            // Only a fragment of the reason is required, so this check survives a change of
            // wording; the examples test compares the full sentence.
            EXPECT_NE(refusal.reason.find("copia"), std::string::npos) << refusal.reason;
        }
    }
}

TEST(Lines, FamiliesByTheirNames) {
    // Each family is accepted by its full model name and by a short form. Case does not matter in
    // "mx7" and "lk50", and "N740" is taken without the hyphen of the full name.
    struct {
        const char* name;
        Family family;
    } cases[] = {{"829", Family::F829},  {"MX7/830", Family::MX7},
                 {"mx7", Family::MX7},   {"QTR/LK-50V", Family::LK50},
                 {"lk50", Family::LK50}, {"QTR/N-740V", Family::N740},
                 {"N740", Family::N740}};
    for (const auto& c : cases) {
        Family f;
        // Fatal, because f has no value of its own until the parse succeeds and is read on the
        // next line.
        ASSERT_TRUE(receipts::ParseFamily(c.name, &f)) << c.name;
        EXPECT_EQ(f, c.family) << c.name;
    }
    // Only the return value is checked for rejected names, so nothing is required of f after a
    // failure.
    Family f;
    EXPECT_FALSE(receipts::ParseFamily("", &f));
    // A prefix shared by two models does not identify either, so it must be rejected and not
    // resolved to the first match.
    EXPECT_FALSE(receipts::ParseFamily("QTR", &f));
}

}  // namespace
