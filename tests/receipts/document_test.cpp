// The document read and checked: every refusal names the value's path and the reason, and
// nothing is planned.
#include <gtest/gtest.h>

#include <string>

#include "receipts/decimal.h"
#include "receipts/receipts.h"

namespace {

using receipts::Decimal;
using receipts::Family;
using receipts::Plan;
using receipts::Refusal;

// A valid ticket with the given text put in place of ITEMS (the items) or added at the end
// (EXTRA, members of the document after a comma).
std::string Ticket(const std::string& items, const std::string& extra = "") {
    // Both parts are pasted in as raw JSON, brackets included, with nothing escaped or checked.
    // That lets a case send "[]" as the items, or repeat "kind" through extra to get a name
    // written twice.
    return R"({"kind": "ticket", "items": )" + items + (extra.empty() ? "" : ", " + extra) + "}";
}

// One unit at 4.25, which is where the totals in the cases come from. Added members follow the
// four valid ones, so naming one of those again makes the added one the repetition.
std::string Item(const std::string& members) {
    return R"({"description": "Yerba", "quantity": "1", "unitPrice": "4.25", "vatRate": "21")" +
           (members.empty() ? "" : ", " + members) + "}";
}

// The customer object is left open on purpose: each use closes it with its own "}", and a use
// without it would be refused as bad JSON before reaching the rule under test.
const std::string kCustomer =
    R"("customer": {"name": "Cliente SA", "taxId": "30712345671", "taxIdKind": "cuit",
                    "vatResponsibility": "registered")";

// One document that must be refused and where the refusal must point. A case should break a single
// rule, because the first refusal found is the one reported and another fault could hide the one
// meant.
struct Case {
    const char* name;
    Family family;
    std::string json;
    // Compared whole, with indexes from 0 as in "items[0].quantity". An empty path stands for the
    // document itself, as when the JSON is an array.
    const char* path;
    const char* reason;  // a part of the reason
};

std::vector<Case> Cases() {
    // The family matters for the cases on formats, widths and kinds offered. A price takes two
    // decimals on MX7 and four on LK50, so 4.255 is refused on the first, while the second needs
    // 4.25555 to refuse.
    const Family mx7 = Family::MX7, lk50 = Family::LK50;
    // A list with one valid item, for the cases where the fault lies elsewhere in the document.
    const std::string one = "[" + Item("") + "]";
    // Several values sit just past a limit: texts of 41, 29, 51, 107 and 31 characters for widths
    // of 40, 28, 50, 106 and 30, or a fixed tax of 4.2501 on a price of 4.25. The cut JSON has
    // nine bytes, so the fault is at byte 10. In the widest total, 999 x 999999.99 = 998999990.01
    // still passes; adding 2 x 999999.99 gives 1000999989.99, so the second item is blamed. 1e400
    // already fails as JSON, while 1e300 is read and then refused for its digits.
    return {
        // The JSON itself.
        {"not JSON: cut short after a name", lk50, "{\"kind\": ", "kind",
         "JSON no valido cerca del byte 10"},
        {"not JSON at all", lk50, "kind", "", "JSON no valido cerca del byte"},
        {"not an object", lk50, "[]", "", "se espera un objeto"},
        {"a name twice", lk50, Ticket(one, R"("kind": "ticket")"), "kind", "repetido"},
        {"a name twice inside an item", lk50, Ticket("[" + Item(R"("quantity": 2)") + "]"),
         "items[0].quantity", "repetido"},
        {"nested too deep", lk50,
         Ticket(one, R"("fiscalText": [[[[[[[[[[[[[[[[["x"]]]]]]]]]]]]]]]]])"),
         "fiscalText[0][0][0][0][0][0][0][0][0][0][0][0][0][0]", "demasiados niveles"},
        {"a name with a control character", lk50, Ticket(one, "\"x\\u0001\": 1"), "x\\x01",
         "nombre desconocido"},
        // Names, kinds and the parts each kind takes.
        {"unknown name", lk50, Ticket(one, R"("dicount": [])"), "dicount", "nombre desconocido"},
        {"unknown name in an item", lk50, Ticket("[" + Item(R"("unitprice": "1")") + "]"),
         "items[0].unitprice", "nombre desconocido"},
        {"no kind", lk50, R"({"items": []})", "kind", "falta"},
        {"unknown kind", lk50, R"({"kind": "factura", "items": []})", "kind",
         "tipo de documento desconocido: se espera uno de ticket, invoiceA"},
        {"no items", lk50, R"({"kind": "ticket"})", "items", "falta"},
        {"empty items", lk50, Ticket("[]"), "items", "al menos un item"},
        {"an invoice A without its customer", lk50, R"({"kind": "invoiceA", "items": )" + one + "}",
         "customer", "lleva los datos del cliente"},
        {"a credit note A without its customer", lk50,
         R"({"kind": "creditNoteA", "items": )" + one + "}", "customer",
         "lleva los datos del cliente"},
        {"a CUIT with dashes", lk50,
         Ticket(one, R"("customer": {"name": "X", "taxId": "30-71234567-1", "taxIdKind": "cuit",
                                     "vatResponsibility": "registered"})"),
         "customer.taxId", "11 digitos"},
        {"an unknown responsibility", lk50,
         Ticket(one, R"("customer": {"name": "X", "taxId": "1", "taxIdKind": "dni",
                                     "vatResponsibility": "monotrib"})"),
         "customer.vatResponsibility", "desconocido"},
        {"a customer without a document number", lk50,
         Ticket(one, R"("customer": {"name": "X", "taxIdKind": "dni",
                                     "vatResponsibility": "finalConsumer"})"),
         "customer.taxId", "falta"},
        {"items in a non-fiscal document", lk50,
         R"({"kind": "nonFiscal", "lines": ["x"], "items": []})", "items", "no lleva"},
        {"a non-fiscal document without lines", lk50, R"({"kind": "nonFiscal"})", "lines", "falta"},
        {"lines in a fiscal document", lk50, Ticket(one, R"("lines": ["x"])"), "lines", "no lleva"},
        {"a reference outside credit notes", lk50, Ticket(one, R"("reference": "1")"), "reference",
         "solo creditNoteA y creditNoteBC"},
        {"receipt lines outside receipts", lk50,
         R"({"kind": "invoiceBC", "receiptLines": ["x"], "items": )" + one + "}", "receiptLines",
         "solo receiptA y receiptBC"},
        {"two forms of internal tax", lk50,
         Ticket("[" + Item(R"("internalTax": {"coefficient": "0.1", "percent": "1"})") + "]"),
         "items[0].internalTax", "una sola forma"},
        // Texts.
        {"a character the controller lacks", lk50,
         Ticket(R"([{"description": "Caf€", "quantity": 1, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].description", "\"\xe2\x82\xac\" (U+20AC), que el controlador no tiene"},
        {"a control character", lk50,
         Ticket(R"([{"description": "a\u001cb", "quantity": 1, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].description", "caracter de control (\\x1C)"},
        {"an empty description", lk50,
         Ticket(R"([{"description": "  ", "quantity": 1, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].description", "no puede estar vacio"},
        {"a description that is no text", lk50,
         Ticket(R"([{"description": 12, "quantity": 1, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].description", "se espera un texto"},
        // Numbers, whatever the family.
        {"a decimal comma", lk50,
         Ticket(R"([{"description": "x", "quantity": "1,5", "unitPrice": 1, "vatRate": 21}])"),
         "items[0].quantity", "el separador decimal es el punto"},
        {"a quantity of zero", lk50,
         Ticket(R"([{"description": "x", "quantity": 0, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].quantity", "mayor que cero"},
        {"a negative price", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": "-1", "vatRate": 21}])"),
         "items[0].unitPrice", "no puede ser negativo"},
        {"a price that is no number", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": true, "vatRate": 21}])"),
         "items[0].unitPrice", "se espera un numero decimal"},
        {"a number beyond any amount", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": 1e400, "vatRate": 21}])"),
         "items[0].unitPrice", "JSON no valido cerca del byte"},
        {"a number beyond any amount, within what JSON takes", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": 1e300, "vatRate": 21}])"),
         "items[0].unitPrice", "demasiadas cifras"},
        {"a payment of nothing", lk50,
         Ticket(one, R"("payments": [{"description": "Efectivo", "amount": "0.00"}])"),
         "payments[0].amount", "mayor que cero"},
        {"a non-boolean flag", lk50, Ticket("[" + Item(R"("negative": "yes")") + "]"),
         "items[0].negative", "true o false"},
        // What a family offers and prints.
        {"a credit note on the first family", mx7,
         R"({"kind": "creditNoteBC", "items": )" + one + "}", "kind",
         "no emite este tipo de documento (emite ticket, invoiceA, invoiceBC, nonFiscal)"},
        {"a debit note on the first family", Family::F829,
         R"({"kind": "debitNoteA", )" + kCustomer + R"(}, "items": )" + one + "}", "kind",
         "el controlador 829 no emite"},
        {"three decimals of price on the first family", mx7,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": "4.255", "vatRate": 21}])"),
         "items[0].unitPrice",
         "no cabe en el formato XXXXXX.XX del controlador: mas de 2 decimales"},
        {"five decimals of price on the second family", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": 4.25555, "vatRate": 21}])"),
         "items[0].unitPrice", "formato XXXXXX.XXXX del controlador: mas de 4 decimales"},
        {"a price of seven digits", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": 1000000, "vatRate": 21}])"),
         "items[0].unitPrice", "mas de 6 cifras enteras"},
        {"a quantity of a thousand", lk50,
         Ticket(R"([{"description": "x", "quantity": 1000, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].quantity", "formato XXX.XXXXXXXXXX del controlador: mas de 3 cifras"},
        {"a quantity of eleven decimals", mx7,
         Ticket(
             R"([{"description": "x", "quantity": "0.00000000001", "unitPrice": 1, "vatRate": 21}])"),
         "items[0].quantity", "mas de 10 decimales"},
        {"a rate of a hundred", lk50,
         Ticket(R"([{"description": "x", "quantity": 1, "unitPrice": 1, "vatRate": 100}])"),
         "items[0].vatRate", "formato XX.XX"},
        {"a description wider than the paper", mx7,
         Ticket(R"([{"description": ")" + std::string(41, 'd') +
                R"(", "quantity": 1, "unitPrice": 1, "vatRate": 21}])"),
         "items[0].description", "tiene 41 caracteres y el controlador imprime 40 como maximo"},
        {"a discount's description wider than its column", lk50,
         Ticket("[" +
                Item(R"("discount": {"description": ")" + std::string(29, 'd') +
                     R"(", "amount": 1})") +
                "]"),
         "items[0].discount.description", "imprime 28 como maximo"},
        {"a payment's description wider than its column", mx7,
         Ticket(one,
                R"("payments": [{"description": ")" + std::string(29, 'p') + R"(", "amount": 5}])"),
         "payments[0].description", "imprime 28 como maximo"},
        {"a general discount of seven digits on the first family", mx7,
         Ticket(one, R"("discounts": [{"description": "d", "amount": "1000000"}])"),
         "discounts[0].amount", "XXXXXX.XX"},
        {"internal tax as an amount on the first family", mx7,
         Ticket("[" + Item(R"("internalTax": {"amount": "1"})") + "]"),
         "items[0].internalTax.amount", "solo toma los impuestos internos como coeficiente"},
        {"a coefficient of one or more", mx7,
         Ticket("[" + Item(R"("internalTax": {"coefficient": "1.5"})") + "]"),
         "items[0].internalTax.coefficient", "formato 0.XXXXXXXX del controlador: debe ser menor"},
        {"a fixed internal tax beyond the price", lk50,
         Ticket("[" + Item(R"("internalTax": {"amount": "4.2501"})") + "]"),
         "items[0].internalTax.amount", "supera el precio unitario"},
        {"the customer's address on the first family", mx7,
         R"({"kind": "invoiceA", "customer": {"name": "X", "taxId": "30712345671",
             "taxIdKind": "cuit", "vatResponsibility": "registered", "address": "Calle 1"},
             "items": )" +
             one + "}",
         "customer.address", "no imprime el domicilio"},
        {"a monotributo customer on the first family", mx7,
         Ticket(one, R"("customer": {"name": "X", "taxId": "1", "taxIdKind": "dni",
                                     "vatResponsibility": "monotributo"})"),
         "customer.vatResponsibility", "no acepta esta responsabilidad"},
        {"a customer without a document on the first family", mx7,
         Ticket(one, R"("customer": {"name": "X", "taxIdKind": "none",
                                     "vatResponsibility": "finalConsumer"})"),
         "customer.taxIdKind", "sin documento"},
        {"an address wider than the form", lk50,
         Ticket(one, R"("customer": {"name": "X", "taxId": "1", "taxIdKind": "dni",
                         "vatResponsibility": "finalConsumer", "address": ")" +
                         std::string(51, 'a') + "\"}"),
         "customer.address", "imprime 50 como maximo"},
        {"a receipt's line wider than the form", lk50,
         R"({"kind": "receiptA", )" + kCustomer + R"(}, "receiptLines": [")" +
             std::string(107, 'r') + R"("], "items": )" + one + "}",
         "receiptLines[0]", "imprime 106 como maximo"},
        {"a non-fiscal line wider than the paper", mx7,
         R"({"kind": "nonFiscal", "lines": ["ok", ")" + std::string(41, 'l') + "\"]}", "lines[1]",
         "imprime 40 como maximo"},
        {"a reference wider than the form", lk50,
         R"({"kind": "creditNoteBC", "reference": ")" + std::string(31, 'r') + R"(", "items": )" +
             one + "}",
         "reference", "imprime 30 como maximo"},
        // Totals.
        {"a negative line beyond what was sold", lk50,
         Ticket(
             "[" + Item("") + ", " +
             R"({"description": "x", "quantity": 1, "unitPrice": "4.26", "vatRate": 21, "negative": true})" +
             "]"),
         "items[1]", "quedaria con total negativo (-0.01)"},
        {"a general discount beyond the total", mx7,
         Ticket(one, R"("discounts": [{"description": "d", "amount": "4.26"}])"), "discounts[0]",
         "total negativo"},
        {"a total beyond the widest amount", mx7,
         Ticket(R"([{"description": "a", "quantity": 999, "unitPrice": "999999.99", "vatRate": 21},
                    {"description": "b", "quantity": 2, "unitPrice": "999999.99", "vatRate": 21}])"),
         "items[1]", "el total pasaria de 999999999.99"},
        {"payments short of the total", mx7,
         Ticket(one, R"("payments": [{"description": "Efectivo", "amount": "4.24"}])"), "payments",
         "los pagos (4.24) no alcanzan el total (4.25)"},
        {"a payment after the total is paid", lk50,
         Ticket(one, R"("payments": [{"description": "Efectivo", "amount": "5"},
                                     {"description": "Tarjeta", "amount": "1"}])"),
         "payments[1]", "el total (4.25) ya esta pagado con los pagos anteriores"},
    };
}

TEST(Document, RefusalsNameThePathAndTheReason) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Plan plan;
        // A marked step is put in the plan beforehand: the size check below then shows that a
        // refusal neither empties the caller's plan nor adds steps to it.
        plan.steps.push_back({"untouched", "", receipts::Role::Open});
        Refusal refusal;
        EXPECT_FALSE(receipts::PlanReceipt(c.family, c.json, &plan, &refusal));
        // The path has to match exactly, since the caller uses it to find the value; the reason is
        // searched for a part, so its wording around that part may change.
        EXPECT_EQ(refusal.path, c.path);
        EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << refusal.reason;
        // ASSERT ends the whole test at the first document that disturbs the plan; the checks
        // above let the remaining cases run.
        ASSERT_EQ(plan.steps.size(), 1u);  // nothing planned
    }
}

TEST(Document, ClosingKindIsXOrZ) {
    // The kind is case-sensitive, so "z" is refused like "Y". A missing kind is refused as well,
    // and so is a valid "Z" with an unknown name beside it.
    for (const char* bad :
         {R"({"kind": "Y"})", R"({"kind": "z"})", R"({})", R"({"kind": "Z", "x": 1})"}) {
        SCOPED_TRACE(bad);
        Plan plan;
        Refusal refusal;
        // This form of PlanClosing reads a JSON document and can refuse it; the one that takes the
        // kind as a character has no refusal to fill.
        EXPECT_FALSE(receipts::PlanClosing(Family::LK50, bad, &plan, &refusal));
        // A refusal has to say something: either a path or a reason is enough here.
        EXPECT_FALSE(refusal.path.empty() && refusal.reason.empty());
    }
}

// What the typed value holds: the parts in order, texts in code page 437, numbers exact
// whichever way the JSON wrote them.
TEST(Document, TypedValue) {
    receipts::Receipt r;
    Refusal refusal;
    // ParseReceipt takes no family, so what is checked here is the reading alone. ASSERT, because
    // after a refusal the receipt could not be relied on by the checks below.
    ASSERT_TRUE(receipts::ParseReceipt(
        R"({"kind": "invoiceBC", "station": "slip", "customer": null,
            "items": [{"description": "Ñoquis", "quantity": 0.1e1, "unitPrice": 4.35, "vatRate": "10.50",
                       "internalTax": {"fixedCoefficient": "0.25"}}],
            "payments": [{"description": "Efectivo", "amount": 5}], "printSubtotal": false})",
        &r, &refusal))
        << refusal.path << ": " << refusal.reason;
    EXPECT_EQ(r.kind, receipts::Kind::InvoiceBC);
    EXPECT_EQ(r.station, receipts::Station::Slip);
    EXPECT_FALSE(r.customer.has_value());  // null counts as absent
    ASSERT_EQ(r.items.size(), 1u);
    // One byte in code page 437, where UTF-8 needs two for the same letter; widths can then be
    // counted in bytes. The \x escape ends at the "o", which is not a hex digit.
    EXPECT_EQ(r.items[0].description, "\xa5oquis");
    // A Decimal is its digits and the number of decimals. The exponent is worked out on reading:
    // 0.1e1 becomes 1 with no decimals.
    EXPECT_EQ(r.items[0].quantity, (Decimal{1, 0}));
    // A JSON number that a double cannot hold exactly: 4.35 times 100 in doubles falls just below
    // 435, and cutting it off would lose a cent.
    EXPECT_EQ(r.items[0].unitPrice, (Decimal{435, 2}));
    // The final zero of "10.50" is dropped, leaving 105 with one decimal, so equal values have
    // equal members however they were written.
    EXPECT_EQ(r.items[0].vatRate, (Decimal{105, 1}));
    // Checked with ASSERT because using -> on an empty optional is undefined.
    ASSERT_TRUE(r.items[0].internalTax.has_value());
    EXPECT_EQ(r.items[0].internalTax->form, receipts::InternalTaxForm::FixedCoefficient);
    EXPECT_EQ(r.items[0].internalTax->value, (Decimal{25, 2}));
    // The size is checked before the first element is used; indexing an empty vector is undefined.
    ASSERT_EQ(r.payments.size(), 1u);
    EXPECT_EQ(r.payments[0].amount, (Decimal{5, 0}));
}

// Results are normalised so that == on the two members is equality of value: "4.2500" and "4.25"
// both give 425 with 2 decimals, and "-0" and "0.000" both give 0 with none. Up to 18 digits and
// 18 decimals are taken; 18 nines still fit in a signed 64-bit integer, while some numbers of 19
// digits would not.
TEST(Document, DecimalsAreReadExactly) {
    struct {
        const char* text;
        // True when the text is a number token of the JSON, which may carry an exponent; a number
        // written as a JSON string may not. Hence "1e2" is 100 with true and is refused with
        // false.
        bool json;
        Decimal value;
    } good[] = {
        {"4.25", false, {425, 2}},
        {"4.2500", false, {425, 2}},
        {"007.50", false, {75, 1}},
        {"-0", false, {0, 0}},
        {"0.000", false, {0, 0}},
        {"1e2", true, {100, 0}},
        {"0.1e1", true, {1, 0}},
        {"125E-3", true, {125, 3}},
        {"-2.5", true, {-25, 1}},
        {"999999999999999999", false, {999999999999999999, 0}},
        {"0.000000000000000001", false, {1, 18}},
    };
    for (const auto& g : good) {
        Decimal d;
        std::string why;
        // The flag and the text go together; why is shown on a failure, as it holds the reason for
        // the refusal.
        ASSERT_TRUE(receipts::ParseDecimal(g.text, g.json, &d, &why)) << g.text << ": " << why;
        EXPECT_EQ(d, g.value) << g.text;
    }
    // The refusals at the limits follow from the value and not from the length of the text: "1e18"
    // is three characters longer than "1" yet needs 19 digits, and "1e-19" needs 19 decimals.
    // "1e99999999" has to end as an ordinary refusal, so an exponent must be bounded before zeros
    // are added for it. A decimal comma gets a message of its own that names the point.
    struct {
        const char* text;
        bool json;
        const char* why;
    } bad[] = {
        {"", false, "no es un numero"},
        {"4.", false, "no es un numero"},
        {".5", false, "no es un numero"},
        {"1e2", false, "no es un numero"},
        {"1,5", false, "el punto"},
        {" 1", false, "no es un numero"},
        {"+1", false, "no es un numero"},
        {"1e", true, "no es un numero"},
        {"1000000000000000000", false, "demasiadas cifras"},
        {"1e18", true, "demasiadas cifras"},
        {"1e99999999", true, "demasiadas cifras"},
        {"1e-19", true, "demasiados decimales"},
    };
    for (const auto& b : bad) {
        Decimal d;
        std::string why;
        EXPECT_FALSE(receipts::ParseDecimal(b.text, b.json, &d, &why)) << b.text;
        // The reason must be filled in as well as false returned, since it is what the person who
        // wrote the document gets to read.
        EXPECT_NE(why.find(b.why), std::string::npos) << b.text << ": " << why;
    }
    // The second argument is the number of decimals to write, and zeros fill what the value lacks:
    // 425 with 2 decimals, written with 4, is "4.2500".
    EXPECT_EQ(receipts::FormatDecimal({425, 2}, 4), "4.2500");
    EXPECT_EQ(receipts::FormatDecimal({1, 0}, 10), "1.0000000000");
    // Zeros are needed on both sides of the digit: 5 with 3 decimals is 0.005, and five more zeros
    // bring it to the eight decimals asked for.
    EXPECT_EQ(receipts::FormatDecimal({5, 3}, 8), "0.00500000");
    // The sign has to be written apart from the whole part: -5 / 100 is 0 in integer division,
    // which would lose the minus.
    EXPECT_EQ(receipts::FormatCents(-5), "-0.05");
    EXPECT_EQ(receipts::FormatCents(123456), "1234.56");
}

}  // namespace
