// Each family's forms and printed widths, and the command lines of a document for it.
#include <cctype>

#include "receipts/internal.h"
#include "receipts/receipts.h"
#include "receipts/walk.h"

namespace receipts {

using namespace walk;

namespace {

constexpr char FS = '\x1c';
// In hundredths, and past what 32 bits hold. It equals the largest value kAmount9 can write, nine
// digits and two decimals.
constexpr int64_t kMaxTotal = 99999999999;  // 999999999.99: the widest amount of the forms

// A number's form as the command set gives it: digits before and after the point.
struct Form {
    // Both are limits for Formatted; decimals is also the exact number of decimals written. The
    // text serves only for the refusal's wording.
    int integers, decimals;
    const char* text;
};

// The ten decimals here and the four of the widest price form are the scales LineCents multiplies
// at; a finer form would need that arithmetic changed with it.
constexpr Form kQuantity{3, 10, "XXX.XXXXXXXXXX"};
constexpr Form kRate{2, 2, "XX.XX"};
constexpr Form kAmount6{6, 2, "XXXXXX.XX"};
constexpr Form kAmount9{9, 2, "XXXXXXXXX.XX"};
constexpr Form kCoefficient{0, 8, "0.XXXXXXXX"};
constexpr Form kInternalAmount{6, 8, "nnnnnn.nnnnnnnn"};

// What one family takes and prints. The printed widths are the emulator's, the model of every
// family: 40 columns, and a description beside its amount in 28.
struct Rules {
    const char* model;
    bool second;
    Form price, generalAdjustment;
    size_t item = 40, fiscalText = 40, described = 28, nonFiscal = 40, customerName = 40,
           taxId = 20;
    // With a width of 0, Width lets through nothing but an empty text.
    size_t address, reference, receiptLine;  // 0: the family has no such field
};

// The values are given by position, so a field added to Rules or moved within it must be matched
// in both lists. The families differ in the decimals of a price (two or four), in the digits of a
// general adjustment (six or nine) and in the last three widths.
Rules RulesOf(Family f) {
    switch (f) {
    case Family::F829:
    case Family::MX7:
        return {FamilyModel(f), false, kAmount6, kAmount6, 40, 40, 28, 40, 40, 20, 0, 0, 0};
    case Family::LK50:
    case Family::N740: break;
    }
    return {
        FamilyModel(f), true, {6, 4, "XXXXXX.XXXX"}, kAmount9, 40, 40, 28, 40, 40, 20, 50, 30, 106};
}

// A kind not named here counts as the second family's alone, and so would a new one added to the
// enum.
bool Offers(const Rules& rules, Kind kind) {
    switch (kind) {
    case Kind::Ticket:
    case Kind::InvoiceA:
    case Kind::InvoiceBC:
    case Kind::NonFiscal: return true;
    default: return rules.second;
    }
}

// The list of kinds is written out by hand, in the order the refusal shows them; a new kind has to
// be added here to be mentioned.
std::string Offered(const Rules& rules) {
    std::string list;
    for (Kind k :
         {Kind::Ticket, Kind::InvoiceA, Kind::InvoiceBC, Kind::DebitNoteA, Kind::DebitNoteBC,
          Kind::ReceiptA, Kind::ReceiptBC, Kind::CreditNoteA, Kind::CreditNoteBC, Kind::NonFiscal})
        if (Offers(rules, k)) list += std::string(list.empty() ? "" : ", ") + KindName(k);
    return list;
}

// Counts bytes, which are printed columns only because the texts are already in code page 437, one
// byte to a character. In UTF-8 an accented letter would count twice.
void Width(const std::string& text, size_t width, const std::string& path) {
    if (text.size() > width)
        Fail(path, "tiene " + std::to_string(text.size()) +
                       " caracteres y el controlador imprime " + std::to_string(width) +
                       " como maximo");
}

// The number written as the form says, with exactly its decimals.
std::string Formatted(const Decimal& d, const Form& form, const std::string& path) {
    // Nothing is rounded to fit: a value with three decimals is refused for a two-decimal form, so
    // the line carries the amount the document gave. Fail leaves by the exception that Catching
    // turns into a refusal.
    if (d.scale > form.decimals)
        Fail(path, std::string("no cabe en el formato ") + form.text + " del controlador: mas de " +
                       std::to_string(form.decimals) + " decimales");
    if (d.IntegerDigits() > form.integers)
        Fail(path, std::string("no cabe en el formato ") + form.text + " del controlador: " +
                       (form.integers == 0
                            ? "debe ser menor que 1"
                            : "mas de " + std::to_string(form.integers) + " cifras enteras"));
    return FormatDecimal(d, form.decimals);
}

// Hundredths of an amount of at most two decimals.
int64_t Cents(const Decimal& d) {
    // Callers first pass the amount through Formatted with a two-decimal form, so no decimals are
    // lost: 12.5 gives 1250.
    return d.At(2);
}

// quantity times unit price, rounded to hundredths half away from zero as the controllers do.
int64_t LineCents(const Decimal& quantity, const Decimal& price) {
    // 1.5 at 0.33 is 15000000000 times 3300, or 49500000000000; adding half of 10^12 and dividing
    // gives 50, so 0.495 becomes 0.50. The forms allow products near 10^23, too large for 64 bits.
    // Adding half rounds correctly only from zero up, so Item applies the sign afterwards.
    __int128 product = static_cast<__int128>(quantity.At(10)) * price.At(4);  // 10^-14
    const __int128 unit = 1000000000000;                                      // 10^12
    return static_cast<int64_t>((product + unit / 2) / unit);
}

// The separator is left out while the line is still empty, so the first field must be the command
// code and never empty. Later empty fields keep their place: "b", "", "x" gives b FS FS x.
std::string Fields(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& f : fields) {
        if (!line.empty()) line += FS;
        line += f;
    }
    return line;
}

// The switch covers the whole enum without a default, so a compiler can warn of a new value left
// out; the return after it serves only a value outside the enum.
char ResponsibilityLetter(VatResponsibility v) {
    switch (v) {
    case VatResponsibility::Registered: return 'I';
    case VatResponsibility::NotRegistered: return 'N';
    case VatResponsibility::Exempt: return 'E';
    case VatResponsibility::CapitalGoods: return 'B';
    case VatResponsibility::FinalConsumer: return 'C';
    case VatResponsibility::Monotributo: return 'M';
    case VatResponsibility::NotResponsible: return 'A';
    }
    return 'C';
}

// A customer without a document gets a space, not an empty field. CustomerLine refuses that case
// for the first family before coming here.
char TaxIdLetter(TaxIdKind k) {
    switch (k) {
    case TaxIdKind::Cuit: return 'C';
    case TaxIdKind::LE: return '0';
    case TaxIdKind::LC: return '1';
    case TaxIdKind::DNI: return '2';
    case TaxIdKind::Passport: return '3';
    case TaxIdKind::CI: return '4';
    case TaxIdKind::None: return ' ';
    }
    return ' ';
}

// The document letter of the open command, or 0 for the homologated credit notes.
char OpenLetter(const Rules& rules, Kind kind) {
    // Case matters: A opens an invoice and a a receipt. A ticket on the second family gets the
    // same B as InvoiceBC, which matches the kind Build records. The 0 is left for a non-fiscal
    // document, which does not come through here.
    switch (kind) {
    case Kind::Ticket: return rules.second ? 'B' : 'T';
    case Kind::InvoiceA: return 'A';
    case Kind::InvoiceBC: return 'B';
    case Kind::DebitNoteA: return 'D';
    case Kind::DebitNoteBC: return 'E';
    case Kind::ReceiptA: return 'a';
    case Kind::ReceiptBC: return 'b';
    case Kind::CreditNoteA: return 'R';
    case Kind::CreditNoteBC: return 'S';
    case Kind::NonFiscal: break;
    }
    return 0;
}

std::string CustomerLine(const Rules& rules, const Customer& c) {
    const std::string path = "customer";
    Width(c.name, rules.customerName, Member(path, "name"));
    Width(c.taxId, rules.taxId, Member(path, "taxId"));
    std::string model = rules.model;
    // The first family's line has five fields and no place for an address, so an address is
    // refused rather than dropped silently.
    if (!rules.second) {
        if (c.vatResponsibility == VatResponsibility::Monotributo)
            Fail(Member(path, "vatResponsibility"),
                 "el controlador " + model + " no acepta esta responsabilidad del cliente");
        if (c.taxIdKind == TaxIdKind::None)
            Fail(Member(path, "taxIdKind"),
                 "el controlador " + model + " no acepta un cliente sin documento");
        if (c.address)
            Fail(Member(path, "address"),
                 "el controlador " + model + " no imprime el domicilio del cliente");
        return Fields({"b", c.name, c.taxId,
                       std::string(1, ResponsibilityLetter(c.vatResponsibility)),
                       std::string(1, TaxIdLetter(c.taxIdKind))});
    }
    // A missing address is sent as an empty sixth field, so the second family's line has the same
    // number of fields either way.
    std::string address = c.address.value_or("");
    Width(address, rules.address, Member(path, "address"));
    return Fields({"b", c.name, c.taxId, std::string(1, ResponsibilityLetter(c.vatResponsibility)),
                   std::string(1, TaxIdLetter(c.taxIdKind)), address});
}

std::string InternalTaxField(const Rules& rules, const Item& item, const std::string& path) {
    // An item without internal tax still fills the field, written with the coefficient's eight
    // decimals, so the fields after it keep their places.
    if (!item.internalTax) return FormatDecimal(Decimal{}, kCoefficient.decimals);
    const InternalTax& t = *item.internalTax;
    // Indexed by the enum's value: the order must be that of InternalTaxForm, or refusals would
    // point at the wrong member.
    static const char* const names[] = {"coefficient", "fixedCoefficient", "amount", "percent"};
    std::string at = Member(path, names[static_cast<int>(t.form)]);
    if (!rules.second && t.form != InternalTaxForm::Coefficient)
        Fail(at, std::string("el controlador ") + rules.model +
                     " solo toma los impuestos internos como coeficiente (coefficient)");
    // The form travels as a prefix within the one field: none for a coefficient, + for a fixed
    // one, % for a percentage, $ for an amount.
    switch (t.form) {
    case InternalTaxForm::Coefficient: return Formatted(t.value, kCoefficient, at);
    case InternalTaxForm::FixedCoefficient: return "+" + Formatted(t.value, kCoefficient, at);
    case InternalTaxForm::Percent: return "%" + Formatted(t.value, kInternalAmount, at);
    case InternalTaxForm::Amount: {
        // Formatted comes first and limits the tax to eight decimals, so the comparison at that
        // scale is exact. With a price of 10.50 (1050000000) a tax of 10.50 passes and 10.50000001
        // (1050000001) is refused.
        std::string text = "$" + Formatted(t.value, kInternalAmount, at);
        // The unit price includes the tax: a tax beyond it is no price.
        if (t.value.At(8) > item.unitPrice.At(8))
            Fail(at, "el impuesto interno fijo supera el precio unitario");
        return text;
    }
    }
    return "";
}

// Turns one receipt into its plan by walking its parts in the order the lines are to be sent,
// checking each against the family's rules and keeping the total as it goes. It holds the receipt
// by reference, so the receipt must outlive it, and it serves for one Build.
class Builder {
public:
    Builder(Family family, const Receipt& r) : rules_(RulesOf(family)), r_(r) {
        plan_.family = family;
        plan_.operation = Operation::Receipt;
    }

    Plan Build() {
        // Checked before anything else, so the methods below meet only kinds the family has.
        if (!Offers(rules_, r_.kind))
            Fail("kind", std::string("el controlador ") + rules_.model +
                             " no emite este tipo de documento (emite " + Offered(rules_) + ")");
        plan_.kind = r_.kind == Kind::Ticket && rules_.second ? Kind::InvoiceBC : r_.kind;
        if (r_.kind == Kind::NonFiscal) {
            NonFiscal();
        } else {
            Fiscal();
        }
        // A member is not moved on return by itself; the explicit move avoids copying the steps
        // and leaves plan_ spent.
        return std::move(plan_);
    }

private:
    Rules rules_;
    const Receipt& r_;
    Plan plan_;
    int64_t running_ = 0;  // the total so far, as the controller adds it up

    void Add(Role role, std::string path, std::string line) {
        plan_.steps.push_back({std::move(line), std::move(path), role});
    }

    // A line that changes the total by cents: the document may neither go below zero nor
    // beyond the controller's widest amount.
    void Running(int64_t cents, const std::string& path) {
        // Checked after every change, not just at the end, so order counts: a return of 5.00
        // before a sale of 8.00 is refused at -500, while the sale first gives 800 and then 300. A
        // total of exactly zero passes.
        running_ += cents;
        if (running_ < 0)
            Fail(path, "el documento quedaria con total negativo (" + FormatCents(running_) + ")");
        if (running_ > kMaxTotal)
            Fail(path, "el total pasaria de " + FormatCents(kMaxTotal) +
                           ", el mayor importe del controlador");
    }

    std::string StationLetter() const { return r_.station == Station::Slip ? "S" : "T"; }

    void NonFiscal() {
        // Here the station chooses the command itself, G or H, where a fiscal document names it in
        // a field.
        Add(Role::Open, "kind", r_.station == Station::Slip ? "G" : "H");
        for (size_t i = 0; i < r_.lines.size(); ++i) {
            std::string path = Index("lines", i);
            Width(r_.lines[i], rules_.nonFiscal, path);
            Add(Role::NonFiscalText, path, Fields({"I", r_.lines[i], "0"}));
        }
        Add(Role::Close, "", "J");
    }

    // Shared by adjustments on an item and on the whole document; the role picks the command, U or
    // T. The type is written receipts::Adjustment because the method's own name hides it.
    void Adjustment(Role role, const receipts::Adjustment& a, const Form& form, bool discount,
                    const std::string& path) {
        Width(a.description, rules_.described, Member(path, "description"));
        std::string amount = Formatted(a.amount, form, Member(path, "amount"));
        const char* code = role == Role::ItemDiscount || role == Role::ItemSurcharge ? "U" : "T";
        // The amount is sent as given and the letter carries the direction, m to take off and M to
        // add; Running gets the matching sign, so line and total agree.
        Add(role, path, Fields({code, a.description, amount, discount ? "m" : "M", "0", "T"}));
        Running(discount ? -Cents(a.amount) : Cents(a.amount), path);
    }

    void Fiscal() {
        const bool credit = r_.kind == Kind::CreditNoteA || r_.kind == Kind::CreditNoteBC;
        // The customer's line must come before the one that opens the document.
        if (r_.customer) Add(Role::Customer, "customer", CustomerLine(rules_, *r_.customer));
        char letter = OpenLetter(rules_, r_.kind);
        // Credit notes open and close with commands of their own, 80h and 81h, and carry the
        // reference; the other fiscal documents use @ and E.
        if (credit) {
            std::string reference = r_.reference.value_or("");
            Width(reference, rules_.reference, "reference");
            Add(Role::Open, "kind",
                Fields({"\x80", std::string(1, letter), StationLetter(), reference}));
        } else {
            Add(Role::Open, "kind", Fields({"@", std::string(1, letter), StationLetter()}));
        }
        for (size_t i = 0; i < r_.receiptLines.size(); ++i) {
            std::string path = Index("receiptLines", i);
            Width(r_.receiptLines[i], rules_.receiptLine, path);
            Add(Role::ReceiptText, path, Fields({"\x97", r_.receiptLines[i]}));
        }
        for (size_t i = 0; i < r_.fiscalText.size(); ++i) {
            std::string path = Index("fiscalText", i);
            Width(r_.fiscalText[i], rules_.fiscalText, path);
            Add(Role::FiscalText, path, Fields({"A", r_.fiscalText[i], "0"}));
        }
        // An item's own discount and surcharge follow it at once, because their command acts on
        // the last item sent.
        for (size_t i = 0; i < r_.items.size(); ++i) Item(r_.items[i], Index("items", i));
        // Discounts go before surcharges, so they must fit in what the items add up to: items of
        // 100.00 with a discount of 120.00 are refused even if a surcharge of 30.00 follows.
        for (size_t i = 0; i < r_.discounts.size(); ++i)
            Adjustment(Role::Discount, r_.discounts[i], rules_.generalAdjustment, true,
                       Index("discounts", i));
        for (size_t i = 0; i < r_.surcharges.size(); ++i)
            Adjustment(Role::Surcharge, r_.surcharges[i], rules_.generalAdjustment, false,
                       Index("surcharges", i));
        for (size_t i = 0; i < r_.perceptions.size(); ++i) {
            const Perception& p = r_.perceptions[i];
            std::string path = Index("perceptions", i);
            std::string rate = Formatted(p.vatRate, kRate, Member(path, "vatRate"));
            Width(p.description, rules_.described, Member(path, "description"));
            std::string amount = Formatted(p.amount, kAmount6, Member(path, "amount"));
            Add(Role::Perception, path, Fields({"`", rate, p.description, amount}));
            // A perception adds its amount to the total; its rate is only printed.
            Running(Cents(p.amount), path);
        }
        // Taken after the last line that changes the total; the subtotal and the payments leave it
        // as it is.
        plan_.total = running_;
        // Sent for every fiscal document; printSubtotal only chooses between P and N.
        Add(Role::Subtotal, "", Fields({"C", r_.printSubtotal ? "P" : "N", "Subtotal", "0"}));
        int64_t paid = 0;
        for (size_t i = 0; i < r_.payments.size(); ++i) {
            const Payment& p = r_.payments[i];
            std::string path = Index("payments", i);
            Width(p.description, rules_.described, Member(path, "description"));
            std::string amount = Formatted(p.amount, kAmount9, Member(path, "amount"));
            // The controller takes no payment once the total is paid.
            if (paid >= running_)
                Fail(path, "el total (" + FormatCents(running_) +
                               ") ya esta pagado con los pagos anteriores");
            paid += Cents(p.amount);
            Add(Role::Payment, path, Fields({"D", p.description, amount, "T", "0"}));
        }
        // A document with no payments at all passes, with paid left at 0; once there is one,
        // together they must reach the total.
        if (!r_.payments.empty() && paid < running_)
            Fail("payments", "los pagos (" + FormatCents(paid) + ") no alcanzan el total (" +
                                 FormatCents(running_) + ")");
        plan_.paid = paid;
        Add(Role::Close, "", credit ? "\x81" : "E");
    }

    void Item(const receipts::Item& item, const std::string& path) {
        Width(item.description, rules_.item, Member(path, "description"));
        std::string quantity = Formatted(item.quantity, kQuantity, Member(path, "quantity"));
        std::string price = Formatted(item.unitPrice, rules_.price, Member(path, "unitPrice"));
        std::string rate = Formatted(item.vatRate, kRate, Member(path, "vatRate"));
        // Comes after the unit price has passed its form, since a fixed tax is compared with that
        // price.
        std::string internal = InternalTaxField(rules_, item, Member(path, "internalTax"));
        Add(Role::Item, path,
            Fields({"B", item.description, quantity, price, rate, item.negative ? "m" : "M",
                    internal, "0", "T"}));
        // Each line is rounded to hundredths before it is added, so the total is a sum of rounded
        // lines. Three at 10.50 less a discount of 1.50 adds 3150, then takes 150, leaving 3000.
        int64_t cents = LineCents(item.quantity, item.unitPrice);
        Running(item.negative ? -cents : cents, path);
        if (item.discount)
            Adjustment(Role::ItemDiscount, *item.discount, kAmount6, true,
                       Member(path, "discount"));
        if (item.surcharge)
            Adjustment(Role::ItemSurcharge, *item.surcharge, kAmount6, false,
                       Member(path, "surcharge"));
    }
};

// Runs f and turns a Refused thrown anywhere below it into false and *refusal, so the checks need
// no return codes. Other exceptions, such as running out of memory, pass through.
template <class F>
bool Catching(Refusal* refusal, F f) {
    try {
        f();
        return true;
    } catch (const Refused& e) {
        *refusal = e.refusal;
        return false;
    }
}

}  // namespace

bool ParseFamily(std::string_view name, Family* out) {
    std::string n;
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 7Fh.
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "829") {
        *out = Family::F829;
    } else if (n == "mx7" || n == "mx7/830") {
        *out = Family::MX7;
    } else if (n == "lk50" || n == "qtr/lk-50v") {
        *out = Family::LK50;
    } else if (n == "n740" || n == "qtr/n-740v") {
        *out = Family::N740;
    } else {
        return false;
    }
    return true;
}

// The texts are literals, so Rules can keep the pointer. ParseFamily accepts each of the four in
// lower case; a change here must be made there too.
const char* FamilyModel(Family family) {
    switch (family) {
    case Family::F829: return "829";
    case Family::MX7: return "MX7/830";
    case Family::LK50: return "QTR/LK-50V";
    case Family::N740: return "QTR/N-740V";
    }
    return "?";
}

// The same division as the second field set in RulesOf; the two must agree, since copies and
// cancellations ask here and receipts ask the rules.
bool SecondFamily(Family family) {
    return family == Family::LK50 || family == Family::N740;
}

// Copies the texts in step order, so a line's index is also its step's index in the plan.
std::vector<std::string> Plan::Lines() const {
    std::vector<std::string> lines;
    for (const Step& s : steps) lines.push_back(s.line);
    return lines;
}

bool PlanReceipt(Family family, const Receipt& receipt, Plan* out, Refusal* refusal) {
    // The assignment happens only after Build has returned, so a refusal leaves *out as it was.
    return Catching(refusal, [&] { *out = Builder(family, receipt).Build(); });
}

bool PlanReceipt(Family family, std::string_view json, Plan* out, Refusal* refusal) {
    Receipt receipt;
    // A refusal from the parsing ends it here, with its own path and reason; the family's checks
    // run only on a receipt that parsed.
    return ParseReceipt(json, &receipt, refusal) && PlanReceipt(family, receipt, out, refusal);
}

Plan PlanClosing(Family family, char kind) {
    Plan plan;
    plan.family = family;
    plan.operation = Operation::Closing;
    // Anything but a capital Z becomes X, a lower-case z included.
    plan.closing = kind == 'Z' ? 'Z' : 'X';
    plan.steps.push_back({Fields({"9", std::string(1, plan.closing)}), "kind", Role::DailyClose});
    return plan;
}

bool PlanClosing(Family family, std::string_view json, Plan* out, Refusal* refusal) {
    char kind;
    // kind has no value until the parse succeeds, so it is not read before this test.
    if (!ParseClosingKind(json, &kind, refusal)) return false;
    *out = PlanClosing(family, kind);
    return true;
}

bool PlanCopy(Family family, Plan* out, Refusal* refusal) {
    // The path is empty because no part of a document is at fault: the family lacks the command.
    if (!SecondFamily(family)) {
        *refusal = {"", std::string("el controlador ") + FamilyModel(family) +
                            " no tiene el comando de copia de documento"};
        return false;
    }
    Plan plan;
    plan.family = family;
    plan.operation = Operation::Copy;
    plan.steps.push_back({"\x99", "", Role::Copy});
    *out = std::move(plan);
    return true;
}

// Gives a single step for either family and leaves total empty, as no receipt is being added up.
// The first family's line has the layout of a payment, with C where Fiscal sends T.
Plan PlanCancel(Family family) {
    Plan plan;
    plan.family = family;
    plan.operation = Operation::Cancel;
    // The second family cancels whatever is open in one command; the first, the fiscal document,
    // with the payment command's cancel qualifier (the spooler's own way).
    plan.steps.push_back(
        {SecondFamily(family) ? std::string("\x98") : Fields({"D", " ", "0.00", "C", "0"}), "",
         Role::Cancel});
    return plan;
}

}  // namespace receipts
