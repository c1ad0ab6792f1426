// The fiscal model on its own: command texts in, answers out.
#include <gtest/gtest.h>

#include <string>

#include "sim/controller.h"

namespace {

using sim::Controller;
using sim::Family;
using sim::Outcome;

// Command texts are written with '|' for FS.
std::string T(std::string s) {
    for (char& c : s)
        if (c == '|') c = 0x1C;
    return s;
}

Outcome Exec(Controller& c, const std::string& text) {
    Outcome o;
    c.Execute(T(text), &o);
    return o;
}

constexpr uint16_t kErrors = 0x00FB;

struct Step {
    const char* text;
    size_t fields;  // result fields of the successful answer
};

void RunDay(Family family, const std::vector<Step>& steps) {
    Controller c(family, false);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        Outcome o = Exec(c, s.text);
        EXPECT_EQ(o.fiscal & kErrors, 0) << std::hex << o.fiscal;
        EXPECT_EQ(o.fiscal & 0x8000, 0);
        EXPECT_EQ(o.fields.size(), s.fields);
        EXPECT_EQ(o.code, static_cast<uint8_t>(s.text[0]));
    }
}

// A day at the counter on each family: every answer succeeds and carries as many result fields
// as its command's answer-label list names.
TEST(Controller, SecondFamilyDayAnswersWithLabelledFieldCounts) {
    RunDay(Family::LK50, {
                             {"*", 7},
                             {"\x7f", 1},
                             {"Y", 2},
                             {"s", 8},
                             {"f", 7},
                             {"\x96", 11},
                             {"7", 2},
                             {"]|1|MI NEGOCIO", 0},
                             {"^|1", 1},
                             {"_|1|FANTASIA", 0},
                             {"\x92|1", 1},
                             {"\x93|1|REMITO", 0},
                             {"\x94|1", 1},
                             {"b|Juan Perez|20123456786|I|C|Calle 1", 0},
                             {"@|A|T", 1},
                             {"A|Texto fiscal|0", 0},
                             {"B|Yerba|2|100.00|21.00|M|0|0|T", 0},
                             {"B|Azucar|1|50.0|10.50|M|$1.5|0|0", 0},
                             {"U|Desc item|5.00|m|0|T", 0},
                             {"T|Desc general|10.00|m|0|T", 0},
                             {"m|Envase|3.00|21.00|M|0|0|T|E", 0},
                             {"`|3.00|Percepcion IIBB|1.00", 0},
                             {"a|2.00", 0},
                             {"C|P|Subtotal|0", 5},
                             {"D|Efectivo|100.00|T|0", 1},
                             {"D|Tarjeta|500.00|T|0", 1},
                             {"E", 1},
                             {"H", 0},
                             {"I|Texto no fiscal|0", 0},
                             {"J", 0},
                             {"\x80|S|T|", 1},
                             {"B|Devolucion|1|10.00|21.00|M|0|0|T", 0},
                             {"\x81", 1},
                             {"\x80|r|T|00001", 1},
                             {"\x82|Tornillos|10|0", 0},
                             {"\x81", 1},
                             {"\x80|t|T|", 1},
                             {"\x83|251215|A-0001|Consumo|100.00|0.00|0", 0},
                             {"\x81", 1},
                             {"\x80|u|T|", 1},
                             {"\x84|Cotizacion de prueba|0", 0},
                             {"\x81", 1},
                             {"\x99", 1},
                             {"g", 18},
                             {"p", 6},
                             {"q", 6},
                             {"9|X", 21},
                             {"9|Z", 21},
                             {"<|1|Z", 17},
                             {":|010101|991231|D", 0},
                             {";|1|1|T", 0},
                             {"Z|1|779123456789|N|G", 0},
                             {"X|251215|120000", 0},
                             {"c|I", 0},
                             {"e|1000.00|5000.00|10.50|2|P|P|F", 0},
                             {"\x95|P|P|1000.00|5000.00|10.50|1|P|P|F|P|P|Efectivo|P", 0},
                             {"d|6|P", 0},
                             {"\x97|Concepto", 0},
                             {"\x90|I|", 0},
                             {"\x90|C|0AFF", 0},
                             {"\x90|F|", 0},
                             {"\x91", 0},
                             {"\xa0|19200", 0},
                         });
}

TEST(Controller, FirstFamilyDayAnswersWithLabelledFieldCounts) {
    std::vector<Step> day = {
        {"*", 3},
        {"Y", 2},
        {"s", 8},
        {"f", 7},
        {"7", 2},
        {"]|11|GRACIAS", 0},
        {"^|11", 1},
        {"b|Juan Perez|20123456786|I|C", 0},
        {"@|T|T", 0},
        {"A|Texto|0", 0},
        {"B|Yerba|2|100.00|21.00|M|0.0|0|T", 0},
        {"B|Pan|1|10.00|10.50|M|0|0|T", 0},
        {"U|Desc|5.00|m|0|T", 0},
        {"T|Desc|1.00|m|0|T", 0},
        {"m|Envase|3.00|21.00|M|0|0|T|E", 0},
        {"`|3.00|Percepcion|1.00", 0},
        {"a|2.00", 0},
        {"C|P|Sub|0", 5},
        {"D|Efectivo|500|T|0", 1},
        {"E", 1},
        {"h|2", 0},
        {"i|1", 0},
        {"H", 0},
        {"I|Texto|0", 0},
        {"J", 0},
        {"G", 0},
        {"J", 0},
        {"g", 8},
        {"p", 6},
        {"q", 6},
        {"9|X", 11},
        {"9|Z", 11},
        {"<|1|Z", 7},
        {"j|Cliente|VISA|C|4500123412341234|2812|C|1", 0},
        {"k|12345|1|1|1|*|N|999|100.00|1", 0},
        {"l|1", 0},
        {"{", 0},
        {"", 0},
        {"P|2", 0},
        {"Q|2", 0},
        {"R|2", 0},
        {"K", 0},
        {"Z|1|779123456789|N|P", 0},
        {"X|251215|120000", 0},
        {"c|M", 0},
        {"e|1000.00|5000.00|10.50|2|P|P|F", 0},
        {"d|4|N", 0},
        {"\xa1", 0},
    };
    RunDay(Family::MX7, day);
    // The 829 series differs only in its answer to the status request.
    day[0].fields = 1;
    RunDay(Family::F829, day);
}

TEST(Controller, ErrorsSetTheirFiscalBits) {
    struct Case {
        Family family;
        const char* setup;  // command run first (or null)
        const char* text;
        uint16_t bit;
    } cases[] = {
        {Family::MX7, nullptr, "\x7f", 0x0008},  // the first family has no version query
        {Family::F829, nullptr, "\x7f", 0x0008},
        {Family::LK50, nullptr, "Q", 0x0008},         // unknown code
        {Family::LK50, nullptr, "h|2", 0x0008},       // a first-family code
        {Family::MX7, nullptr, "\x80|r|T|", 0x0008},  // a second-family code
        {Family::LK50, nullptr, "", 0x0008},
        {Family::LK50, nullptr, "@|B", 0x0010},                   // missing field
        {Family::LK50, nullptr, "@|Q|T", 0x0010},                 // no such document
        {Family::LK50, nullptr, "*xyz", 0x0010},                  // bytes after the code without FS
        {Family::LK50, "@|B|T", "B|x|1|abc|21|M|0|0|T", 0x0010},  // non-numeric amount
        {Family::LK50, "@|B|T", "B|x|1|1.00|21|X|0|0|T", 0x0010},  // neither M nor m
        {Family::LK50, nullptr, "\xa0|14400", 0x0010},             // no such speed
        {Family::LK50, nullptr, "9|Q", 0x0010},
        {Family::LK50, nullptr, "E", 0x0020},  // nothing to close
        {Family::LK50, nullptr, "B|x|1|1.00|21|M|0|0|T", 0x0020},
        {Family::LK50, "@|B|T", "9|Z", 0x0020},  // closing with a document open
        {Family::LK50, "@|B|T", "@|B|T", 0x0020},
        {Family::LK50, "@|B|T", "]|1|X", 0x0020},
        {Family::LK50, "H", "E", 0x0020},
        {Family::LK50, nullptr, "\xb0|20123456786|X|R|260101|1|260101|1|I",
         0x0020},                                  // already initialised
        {Family::LK50, nullptr, "<|5|Z", 0x0010},  // no such closing
        {Family::LK50, nullptr, "p", 0x0020},      // no sales today: no record of rates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Controller ctl(c.family, false);
        if (c.setup) {
            ASSERT_EQ(Exec(ctl, c.setup).fiscal & kErrors, 0);
        }
        Outcome o = Exec(ctl, c.text);
        EXPECT_EQ(o.fiscal & kErrors, c.bit) << std::hex << o.fiscal;
        EXPECT_TRUE(o.fiscal & 0x8000);
        EXPECT_TRUE(o.fields.empty());
    }
}

// Each kind of the second family's non-fiscal homologated documents: its title on paper, the state
// the status request shows while it is open, and its number, from the counter it shares with its
// neighbours (credit notes A and B each their own, remitos and exit orders one, the rest another).
TEST(Controller, HomologatedDocumentsTitleStateAndNumberByKind) {
    struct Case {
        const char* type;
        const char* title;
        const char* aux;  // auxiliary status while open
        const char* number;
    } cases[] = {
        {"R", "NOTA DE CREDITO A", "000D", "00000001"},
        {"S", "NOTA DE CREDITO B", "000D", "00000001"},
        {"x", "RECIBO X", "000D", "00000001"},
        {"u", "COTIZACION", "0013", "00000002"},
        {"r", "REMITO", "0014", "00000001"},
        {"s", "ORDEN DE SALIDA", "0014", "00000002"},
        {"t", "RESUMEN DE CUENTA", "0015", "00000003"},
        {"U", "CARGO A LA HABITACION", "0015", "00000004"},
    };
    Controller c(Family::LK50, false);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        Outcome open = Exec(c, std::string("\x80|") + k.type + "|T|");
        ASSERT_EQ(open.fiscal & kErrors, 0) << std::hex << open.fiscal;
        EXPECT_EQ(open.fields, std::vector<std::string>{k.number});
        bool titled = false;
        for (const std::string& line : open.paper) titled = titled || line.find(k.title) == 0;
        EXPECT_TRUE(titled) << k.title;
        EXPECT_EQ(Exec(c, "*").fields[1], k.aux);
        Outcome close = Exec(c, "\x81");
        ASSERT_EQ(close.fiscal & kErrors, 0) << std::hex << close.fiscal;
        EXPECT_EQ(close.fields, std::vector<std::string>{k.number});
    }
    // Under the simplified regime the controller issues credit notes C, on the same counter.
    ASSERT_EQ(Exec(c, "c|M").fiscal & kErrors, 0);
    Outcome open = Exec(c, "\x80|S|T|");
    EXPECT_EQ(open.fields, std::vector<std::string>{"00000002"});
    bool titled = false;
    for (const std::string& line : open.paper)
        titled = titled || line.find("NOTA DE CREDITO C") == 0;
    EXPECT_TRUE(titled);
}

TEST(Controller, SaleAmountsNumbersAndDocumentState) {
    Controller c(Family::LK50, false);
    Outcome open = Exec(c, "@|B|T");
    ASSERT_EQ(open.fields.size(), 1u);
    EXPECT_EQ(open.fields[0], "00000001");
    EXPECT_EQ(open.fiscal, 0x0200 | 0x1000 | 0x2000);
    Outcome st = Exec(c, "*");
    EXPECT_EQ(st.fields[1], "0003");  // sale enabled
    EXPECT_EQ(st.fields[3], "0200");  // Factura B
    Exec(c, "B|Yerba|3|100.00|21.00|M|0|0|T");
    Outcome sub = Exec(c, "C|N|x|0");
    EXPECT_EQ(sub.fields[0], "1");
    EXPECT_EQ(sub.fields[1], "300.00");
    EXPECT_EQ(sub.fields[2], "52.07");  // 300 - 300 / 1.21
    Outcome part = Exec(c, "D|Efectivo|100.00|T|0");
    EXPECT_EQ(part.fields[0], "200.00");  // still to pay
    EXPECT_EQ(Exec(c, "*").fields[1], "0006");
    Outcome paid = Exec(c, "D|Efectivo|250.00|T|0");
    EXPECT_EQ(paid.fields[0], "50.00");  // change
    EXPECT_EQ(Exec(c, "*").fields[1], "0007");
    EXPECT_EQ(Exec(c, "B|x|1|1|21|M|0|0|T").fiscal & kErrors, 0x0020);  // settled: no more items
    Outcome close = Exec(c, "E");
    EXPECT_EQ(close.fields[0], "00000001");
    EXPECT_EQ(close.fiscal, 0x0200);
    Outcome after = Exec(c, "*");
    EXPECT_EQ(after.fields[0], "00000001");
    EXPECT_EQ(after.fields[1], "0002");
    EXPECT_EQ(after.fields[3], "0000");
    // The slip station and a Factura A.
    Exec(c, "b|Cliente SA|30712345671|I|C|Calle 1");
    EXPECT_EQ(Exec(c, "*").fields[1], "2002");  // customer data stored
    EXPECT_EQ(Exec(c, "@|A|S").fiscal, 0x0200 | 0x1000 | 0x4000);
    EXPECT_EQ(Exec(c, "*").fields[3], "0100");
}

TEST(Controller, CancellingAnOpenDocumentAsTheSpoolerDoesAtStart) {
    Controller c(Family::LK50, false);
    // With nothing open the three closing commands are refused as out of place.
    for (const char* t : {"D| |0.0|C|0", "E", "J"})
        EXPECT_EQ(Exec(c, t).fiscal & kErrors, 0x0020) << t;
    Exec(c, "@|B|T");
    Exec(c, "B|Yerba|1|10.00|21.00|M|0|0|T");
    Outcome cancel = Exec(c, "D| |0.0|C|0");
    EXPECT_EQ(cancel.fiscal & kErrors, 0);
    EXPECT_FALSE(c.DocumentOpen());
    Outcome st = Exec(c, "*");
    EXPECT_EQ(st.fields[3], "0001");  // the previous document was cancelled
    Outcome x = Exec(c, "9|X");
    EXPECT_EQ(x.fields[1], "1");     // one cancelled document
    EXPECT_EQ(x.fields[8], "0.00");  // nothing sold
}

TEST(Controller, DailyClosingResetsTheDayAndAdvancesOnlyOnZ) {
    Controller c(Family::MX7, false);
    Exec(c, "@|T|T");
    Exec(c, "B|Yerba|1|121.00|21.00|M|0|0|T");
    Exec(c, "E");
    Outcome x = Exec(c, "9|X");
    EXPECT_EQ(x.fields[0], "0001");
    EXPECT_EQ(x.fields[4], "1");
    EXPECT_EQ(x.fields[8], "121.00");
    EXPECT_EQ(x.fields[9], "21.00");
    EXPECT_EQ(c.ClosingNumber(), 0);
    Outcome z = Exec(c, "9|Z");
    EXPECT_EQ(z.fields[0], "0001");
    EXPECT_EQ(z.fields[8], "121.00");
    EXPECT_GT(z.busyExtraMs, 0);
    EXPECT_EQ(c.ClosingNumber(), 1);
    Outcome z2 = Exec(c, "9|Z");
    EXPECT_EQ(z2.fields[0], "0002");
    EXPECT_EQ(z2.fields[4], "0");
    EXPECT_EQ(z2.fields[8], "0.00");
    EXPECT_EQ(z2.fields[6], "00000001");  // the document numbers are not reset
    Outcome report = Exec(c, "<|1|Z");
    EXPECT_EQ(report.fields[1], "0001");
    EXPECT_EQ(report.fields[4], "121.00");
    EXPECT_EQ(Exec(c, "7").fields[1], "2");
}

TEST(Controller, FactoryFreshMemoryIsFormattedAndInitialised) {
    Controller mx7(Family::MX7, true);
    EXPECT_EQ(Exec(mx7, "*").fields[1], "0000");
    EXPECT_EQ(Exec(mx7, "@|T|T").fiscal & kErrors, 0x0020);
    const char* init =
        "\xb0|20123456786|NEGOCIO                                 |QTR9|251201|0002|251201|123     "
        "  |I";
    EXPECT_EQ(Exec(mx7, init).fiscal & kErrors, 0x0020);  // not formatted yet
    EXPECT_EQ(Exec(mx7, "z").fiscal & kErrors, 0);
    EXPECT_EQ(Exec(mx7, "*").fields[1], "0001");
    Outcome o = Exec(mx7, init);
    EXPECT_EQ(o.fiscal, 0x0200);
    EXPECT_EQ(Exec(mx7, "s").fields[0], "20123456786");
    EXPECT_EQ(Exec(mx7, "\xb1").fiscal & kErrors, 0);  // decommissioned
    EXPECT_EQ(Exec(mx7, "*").fields[1], "0009");
    EXPECT_EQ(Exec(mx7, "@|T|T").fiscal & kErrors, 0x0020);
}

TEST(Controller, StateSurvivesSaveAndLoad) {
    Controller a(Family::LK50, false);
    Exec(a, "]|3|LINEA TRES");
    Exec(a, "@|B|T");
    Exec(a, "B|Yerba|1|10.00|21.00|M|0|0|T");
    Exec(a, "E");
    Exec(a, "9|Z");
    Exec(a, "@|B|T");
    Exec(a, "B|Mate|1|5.00|21.00|M|0|0|T");
    Exec(a, "E");
    Controller b(Family::LK50, false);
    std::string error;
    ASSERT_TRUE(b.LoadText(a.SaveText(), &error)) << error;
    EXPECT_EQ(b.LastDocumentBC(), 2);
    EXPECT_EQ(b.ClosingNumber(), 1);
    EXPECT_EQ(Exec(b, "^|3").fields[0], "LINEA TRES");
    EXPECT_EQ(Exec(b, "<|1|Z").fields[4], "10.00");
    EXPECT_EQ(Exec(b, "9|X").fields[8], "5.00");
    // A state of another family, or a damaged one, is refused and changes nothing.
    Controller m(Family::MX7, false);
    EXPECT_FALSE(m.LoadText(a.SaveText(), &error));
    EXPECT_NE(error.find("lk50"), std::string::npos);
    EXPECT_FALSE(b.LoadText("ultimos 1 x\n", &error));
    EXPECT_NE(error.find("1"), std::string::npos);
    EXPECT_EQ(b.LastDocumentBC(), 2);
}

// Each line's amount is price times quantity worked out exactly and rounded to hundredths half
// away from zero; net and IVA likewise. Binary floating point misrounds most of these halves.
TEST(Controller, LineAmountsAreExactAndRoundHalfAwayFromZero) {
    struct Case {
        const char* item;
        const char* sales;
        const char* iva;
    } cases[] = {
        {"B|x|1|1.005|21.00|M|0|0|T", "1.01", "0.18"},     // 1.005: a half cent, up
        {"B|x|1|2.675|0.00|M|0|0|T", "2.68", "0.00"},      // 2.675 likewise
        {"B|x|0.5|0.01|0|M|0|0|T", "0.01", "0.00"},        // 0.005
        {"B|x|3|0.335|0|M|0|0|T", "1.01", "0.00"},         // 1.005 from a product
        {"B|x|1|100.00|10.50|M|0|0|T", "100.00", "9.50"},  // net 90.4977... rounds to 90.50
        {"B|x|1|1.00|10.50|M|0|0|0", "1.11", "0.11"},      // not 'T': net 1.00, total 1.105
        {"B|x|0.3333333333|3.00|0|M|0|0|T", "1.00", "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        for (Family family : {Family::MX7, Family::LK50}) {
            Controller ctl(family, false);
            ASSERT_EQ(Exec(ctl, family == Family::MX7 ? "@|T|T" : "@|B|T").fiscal & kErrors, 0);
            ASSERT_EQ(Exec(ctl, c.item).fiscal & kErrors, 0);
            Outcome sub = Exec(ctl, "C|N|x|0");
            EXPECT_EQ(sub.fields[1], c.sales);
            EXPECT_EQ(sub.fields[2], c.iva);
        }
    }
    // A negative line is the same amount with its sign.
    Controller ctl(Family::LK50, false);
    Exec(ctl, "@|B|T");
    Exec(ctl, "B|x|2|1.005|0|M|0|0|T");
    Exec(ctl, "B|x|1|1.005|0|m|0|0|T");
    EXPECT_EQ(Exec(ctl, "C|N|x|0").fields[1], "1.00");  // 2.01 - 1.01
}

// A negative line may take back what was sold, never more: a document cannot total below zero.
TEST(Controller, NegativeLineBeyondWhatWasSoldIsRefused) {
    Controller c(Family::MX7, false);
    Exec(c, "@|T|T");
    Exec(c, "B|Yerba|1|10.00|21.00|M|0|0|T");
    EXPECT_EQ(Exec(c, "B|Yerba|1|10.01|21.00|m|0|0|T").fiscal & kErrors, 0x0020);
    EXPECT_EQ(Exec(c, "B|Yerba|1|10.00|21.00|m|0|0|T").fiscal & kErrors, 0);
    EXPECT_EQ(Exec(c, "C|N|x|0").fields[1], "0.00");
}

// A fixed internal tax above the price makes a line's net negative; a general discount after
// such lines is spread at the document's mean rate, which can then be any size: the day's IVA
// record keeps it within its field.
TEST(Controller, MeanRateOfOddLinesStaysWithinTheRecords) {
    Controller c(Family::LK50, false);
    Exec(c, "@|B|T");
    Exec(c, "B|a|1|13000.00|21.00|M|0|0|T");                   // net 10743.80, IVA 2256.20
    Exec(c, "B|b|1|1.00|0|M|$10744.79|0|T");                   // net -10743.79
    ASSERT_EQ(Exec(c, "T|d|1.00|m|0|T").fiscal & kErrors, 0);  // mean rate 225620 (x100 %)
    Exec(c, "E");
    Outcome first = Exec(c, "p");
    ASSERT_EQ(first.fiscal & kErrors, 0);
    Outcome next = Exec(c, "q");
    std::vector<std::string> rates = {first.fields[1], next.fields[1]};
    while ((next = Exec(c, "q")).fields.size() > 1) rates.push_back(next.fields[1]);
    EXPECT_EQ(rates, (std::vector<std::string>{"0.00", "21.00", "9999.99"}));
}

// What the paper shows whole: a description beside an amount too wide for one line, the
// customer's address and a receipt's text of up to 106 characters.
TEST(Controller, PaperKeepsLongTextsWhole) {
    auto joined = [](const Outcome& o) {
        std::string all;
        for (const auto& l : o.paper) all += l + "\n";
        return all;
    };
    Controller c(Family::LK50, false);
    const std::string address = "Avenida de los Constituyentes 1234, piso 5, dto B";  // 49
    Exec(c, "b|Cliente SA|30712345671|I|C|" + address);
    Outcome open = Exec(c, "@|a|T");
    std::string paper = joined(open);
    EXPECT_NE(paper.find(address.substr(0, 40) + "\n" + address.substr(40) + "\n"),
              std::string::npos)
        << paper;
    const std::string text(106, 'r');
    Outcome receipt = Exec(c, "\x97|" + text);
    ASSERT_EQ(receipt.fiscal & kErrors, 0);
    EXPECT_EQ(joined(receipt), std::string(40, 'r') + "\n" + std::string(40, 'r') + "\n" +
                                   std::string(26, 'r') + "\n");
    Exec(c, "B|Cuota|1|999999.00|0|M|0|0|T");
    const std::string desc = "Transferencia bancaria nro 1";  // 28
    Outcome pay = Exec(c, "D|" + desc + "|123456789.00|T|0");
    ASSERT_EQ(pay.fiscal & kErrors, 0);
    ASSERT_GE(pay.paper.size(), 2u);
    EXPECT_EQ(pay.paper[0], desc);
    EXPECT_EQ(pay.paper[1], sim::Line40("", "123456789.00"));
}

TEST(Controller, AmountsAndColumns) {
    sim::Decimal v;
    for (const char* ok : {"1", "1.5", " 12.00 ", "-3.25", "+7", ".5"})
        EXPECT_TRUE(sim::ParseAmount(ok, &v)) << ok;
    for (const char* bad : {"", " ", "abc", "1.2.3", "1,5", "-", "12a"})
        EXPECT_FALSE(sim::ParseAmount(bad, &v)) << bad;
    EXPECT_EQ(sim::FormatAmount(-5), "-0.05");
    EXPECT_EQ(sim::FormatAmount(123456), "1234.56");
    EXPECT_EQ(sim::Line40("TOTAL", "3.00").size(), 40u);
    EXPECT_EQ(sim::Line40(std::string(50, 'x'), "12.00").size(), 40u);
    EXPECT_EQ(sim::Line40(std::string(50, 'x'), "12.00").substr(35), "12.00");
}

}  // namespace
