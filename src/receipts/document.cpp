// The receipt document read into its typed value: what holds whatever the family.
#include "receipts/internal.h"
#include "receipts/json_reader.h"
#include "receipts/receipts.h"
#include "receipts/walk.h"

namespace receipts {

using nlohmann::json;
using namespace walk;

namespace {

// A name of the JSON and the enum value it stands for, held as an int so that one OneOf can serve
// tables of different enums; callers cast the result back.
struct Named {
    const char* name;
    int value;
};

// One of the names of a table, or a refusal that lists them.
template <size_t N>
int OneOf(const json& v, const std::string& path, const Named (&table)[N], const char* what) {
    // A value that is not a string is not an error of its own: it falls through to the same
    // refusal as an unknown name.
    if (v.is_string()) {
        for (const Named& n : table)
            if (v.get_ref<const std::string&>() == n.name) return n.value;
    }
    std::string list;
    for (const Named& n : table) list += std::string(list.empty() ? "" : ", ") + n.name;
    // No value is returned after this, so Fail must leave by an exception. The list comes from the
    // table, so a name added there appears in the message too.
    Fail(path, std::string(what) + " desconocido: se espera uno de " + list);
}

// Used in both directions: OneOf reads a kind with it and KindName writes one. A new Kind needs a
// row here, or documents of that kind are refused and its name comes out as "?".
constexpr Named kKinds[] = {
    {"ticket", static_cast<int>(Kind::Ticket)},
    {"invoiceA", static_cast<int>(Kind::InvoiceA)},
    {"invoiceBC", static_cast<int>(Kind::InvoiceBC)},
    {"debitNoteA", static_cast<int>(Kind::DebitNoteA)},
    {"debitNoteBC", static_cast<int>(Kind::DebitNoteBC)},
    {"receiptA", static_cast<int>(Kind::ReceiptA)},
    {"receiptBC", static_cast<int>(Kind::ReceiptBC)},
    {"creditNoteA", static_cast<int>(Kind::CreditNoteA)},
    {"creditNoteBC", static_cast<int>(Kind::CreditNoteBC)},
    {"nonFiscal", static_cast<int>(Kind::NonFiscal)},
};

constexpr Named kStations[] = {
    {"ticket", static_cast<int>(Station::Ticket)},
    {"slip", static_cast<int>(Station::Slip)},
};

constexpr Named kTaxIdKinds[] = {
    {"cuit", static_cast<int>(TaxIdKind::Cuit)},
    {"le", static_cast<int>(TaxIdKind::LE)},
    {"lc", static_cast<int>(TaxIdKind::LC)},
    {"dni", static_cast<int>(TaxIdKind::DNI)},
    {"passport", static_cast<int>(TaxIdKind::Passport)},
    {"ci", static_cast<int>(TaxIdKind::CI)},
    {"none", static_cast<int>(TaxIdKind::None)},
};

constexpr Named kResponsibilities[] = {
    {"registered", static_cast<int>(VatResponsibility::Registered)},
    {"notRegistered", static_cast<int>(VatResponsibility::NotRegistered)},
    {"exempt", static_cast<int>(VatResponsibility::Exempt)},
    {"capitalGoods", static_cast<int>(VatResponsibility::CapitalGoods)},
    {"finalConsumer", static_cast<int>(VatResponsibility::FinalConsumer)},
    {"monotributo", static_cast<int>(VatResponsibility::Monotributo)},
    {"notResponsible", static_cast<int>(VatResponsibility::NotResponsible)},
};

// These names are also the keys that ReadItem accepts inside internalTax and lists in its message,
// so the three places must change together.
constexpr Named kInternalTaxForms[] = {
    {"coefficient", static_cast<int>(InternalTaxForm::Coefficient)},
    {"fixedCoefficient", static_cast<int>(InternalTaxForm::FixedCoefficient)},
    {"amount", static_cast<int>(InternalTaxForm::Amount)},
    {"percent", static_cast<int>(InternalTaxForm::Percent)},
};

// The A documents cannot do without customer data; for the other fiscal kinds ReadReceipt takes it
// when present.
bool NeedsCustomer(Kind k) {
    return k == Kind::InvoiceA || k == Kind::DebitNoteA || k == Kind::ReceiptA ||
           k == Kind::CreditNoteA;
}

bool IsCreditNote(Kind k) {
    return k == Kind::CreditNoteA || k == Kind::CreditNoteBC;
}

bool IsReceipt(Kind k) {
    return k == Kind::ReceiptA || k == Kind::ReceiptBC;
}

// For quantities and amounts where zero makes no sense. The test is on the parsed value, so it
// does not matter how the zero is written.
Decimal Positive(const json& v, const std::string& path) {
    Decimal d = Number(v, path);
    if (d.Zero()) Fail(path, "debe ser mayor que cero");
    return d;
}

// The kind of tax id is read before the id itself, because it decides whether the id may be absent
// and what form it must have.
Customer ReadCustomer(const json& v, const std::string& path) {
    Object(v, path, {"name", "taxId", "taxIdKind", "vatResponsibility", "address"});
    Customer c;
    c.name = Text(Need(v, path, "name"), Member(path, "name"));
    c.taxIdKind =
        static_cast<TaxIdKind>(OneOf(Need(v, path, "taxIdKind"), Member(path, "taxIdKind"),
                                     kTaxIdKinds, "tipo de documento del cliente"));
    std::string idPath = Member(path, "taxId");
    if (const json* id = Find(v, "taxId")) {
        c.taxId = Text(*id, idPath, c.taxIdKind == TaxIdKind::None);
    } else if (c.taxIdKind != TaxIdKind::None) {
        // Only the kind "none" may leave the id out; every other kind is refused without it, at
        // the path of the missing member.
        Fail(idPath, "falta este dato");
    }
    // A CUIT written with its two dashes has 13 characters and already fails on the length; the
    // second test refuses eleven characters that are not all digits.
    if (c.taxIdKind == TaxIdKind::Cuit &&
        (c.taxId.size() != 11 || c.taxId.find_first_not_of("0123456789") != std::string::npos))
        Fail(idPath, "un CUIT son 11 digitos, sin guiones");
    c.vatResponsibility = static_cast<VatResponsibility>(
        OneOf(Need(v, path, "vatResponsibility"), Member(path, "vatResponsibility"),
              kResponsibilities, "responsabilidad frente al IVA"));
    if (const json* a = Find(v, "address")) c.address = Text(*a, Member(path, "address"));
    return c;
}

// One reader for discounts and surcharges, of a single item and of the whole document. The amount
// is above zero in both, so the member it stands under tells the direction, not a sign.
Adjustment ReadAdjustment(const json& v, const std::string& path) {
    Object(v, path, {"description", "amount"});
    Adjustment a;
    a.description = Text(Need(v, path, "description"), Member(path, "description"));
    a.amount = Positive(Need(v, path, "amount"), Member(path, "amount"));
    return a;
}

// Description, quantity, unit price and VAT rate must be present; the rest is optional and keeps
// the default of Item when absent.
Item ReadItem(const json& v, const std::string& path) {
    Object(v, path,
           {"description", "quantity", "unitPrice", "vatRate", "negative", "internalTax",
            "discount", "surcharge"});
    Item item;
    item.description = Text(Need(v, path, "description"), Member(path, "description"));
    // Only the quantity has to be above zero here. The price and the rate go through Number
    // without that test, so an item at no charge or with a zero rate is not stopped by it.
    item.quantity = Positive(Need(v, path, "quantity"), Member(path, "quantity"));
    item.unitPrice = Number(Need(v, path, "unitPrice"), Member(path, "unitPrice"));
    item.vatRate = Number(Need(v, path, "vatRate"), Member(path, "vatRate"));
    if (const json* n = Find(v, "negative")) item.negative = Bool(*n, Member(path, "negative"));
    if (const json* t = Find(v, "internalTax")) {
        std::string taxPath = Member(path, "internalTax");
        Object(*t, taxPath, {"coefficient", "fixedCoefficient", "amount", "percent"});
        // The tax takes one form, so the object must have exactly one member. This check also
        // makes the begin() below valid: an empty object has no first member to read.
        if (t->size() != 1)
            Fail(taxPath,
                 "se espera una sola forma: coefficient, fixedCoefficient, amount o percent");
        auto only = t->begin();
        const std::string& name = only.key();
        const json& value = only.value();
        InternalTax tax;
        // The member's key names the form. It is wrapped as a JSON value so that OneOf can look it
        // up like any other name.
        tax.form = static_cast<InternalTaxForm>(
            OneOf(json(name), taxPath, kInternalTaxForms, "impuesto interno"));
        tax.value = Number(value, Member(taxPath, name.c_str()));
        item.internalTax = tax;
    }
    if (const json* d = Find(v, "discount"))
        item.discount = ReadAdjustment(*d, Member(path, "discount"));
    if (const json* s = Find(v, "surcharge"))
        item.surcharge = ReadAdjustment(*s, Member(path, "surcharge"));
    return item;
}

// Each element of the list at name, read by read (an absent list is an empty one).
template <class T, class Read>
std::vector<T> List(const json& doc, const char* name, Read read) {
    // Keeps the order of the document and passes each element its own indexed path, so that a
    // refusal can point at the element at fault. An absent list is accepted, so lists that are
    // required need a check by the caller.
    std::vector<T> out;
    const json* list = Find(doc, name);
    if (!list) return out;
    Array(*list, name);
    for (size_t i = 0; i < list->size(); ++i) out.push_back(read((*list)[i], Index(name, i)));
    return out;
}

// Gives Text the two arguments that List passes to its reader.
std::string Line(const json& v, const std::string& path) {
    return Text(v, path, true);
}

// The kind is read first, since it decides which other parts are allowed or required. Parts that
// do not belong to it are refused before the contents of any part are read. The first problem
// found ends the reading, so a document with several reports only one.
void ReadReceipt(const json& doc, Receipt* r) {
    Object(doc, "",
           {"kind", "station", "customer", "reference", "receiptLines", "fiscalText", "items",
            "discounts", "surcharges", "perceptions", "payments", "printSubtotal", "lines"});
    r->kind = static_cast<Kind>(OneOf(Need(doc, "", "kind"), "kind", kKinds, "tipo de documento"));
    if (const json* s = Find(doc, "station"))
        r->station = static_cast<Station>(OneOf(*s, "station", kStations, "estacion"));
    const Kind kind = r->kind;
    const std::string kindName = KindName(kind);
    // Parts that belong to some kinds only.
    auto onlyFor = [&](const char* name, bool allowed, const char* which) {
        // Objects only to a part that is present and not allowed. A missing part passes here, and
        // whether it is required is decided further down.
        if (Find(doc, name) && !allowed)
            Fail(name, "un documento " + kindName + " no lleva este dato (solo " + which + ")");
    };
    // A non-fiscal document carries only its kind, its station and its lines. The branch returns
    // on its own because the checks after it require items, which such a document may not have.
    if (kind == Kind::NonFiscal) {
        for (const char* name :
             {"customer", "reference", "receiptLines", "fiscalText", "items", "discounts",
              "surcharges", "perceptions", "payments", "printSubtotal"})
            onlyFor(name, false, "los documentos fiscales");
        // Need comes before List, which would take a missing "lines" for an empty list. The
        // emptiness test then covers a list that is there but has nothing in it.
        const json& lines = Array(Need(doc, "", "lines"), "lines");
        if (lines.empty()) Fail("lines", "un documento no fiscal lleva al menos una linea");
        r->lines = List<std::string>(doc, "lines", Line);
        return;
    }
    onlyFor("lines", false, "nonFiscal");
    onlyFor("reference", IsCreditNote(kind), "creditNoteA y creditNoteBC");
    onlyFor("receiptLines", IsReceipt(kind), "receiptA y receiptBC");
    // A customer that is given is read for every fiscal kind; only its absence depends on the
    // kind. An invoiceBC without one passes, an invoiceA is refused.
    if (const json* c = Find(doc, "customer")) {
        r->customer = ReadCustomer(*c, "customer");
    } else if (NeedsCustomer(kind)) {
        Fail("customer", "un documento " + kindName + " lleva los datos del cliente");
    }
    // The check above keeps the reference to credit notes, but nothing here requires it: a credit
    // note without one is accepted.
    if (const json* ref = Find(doc, "reference")) r->reference = Text(*ref, "reference");
    r->receiptLines = List<std::string>(doc, "receiptLines", Line);
    r->fiscalText = List<std::string>(doc, "fiscalText", Line);
    // As with "lines", presence and at least one element are checked before List reads the
    // elements.
    const json& items = Array(Need(doc, "", "items"), "items");
    if (items.empty()) Fail("items", "un documento fiscal lleva al menos un item");
    r->items = List<Item>(doc, "items", ReadItem);
    r->discounts = List<Adjustment>(doc, "discounts", ReadAdjustment);
    r->surcharges = List<Adjustment>(doc, "surcharges", ReadAdjustment);
    // A perception names the VAT rate it applies to besides its amount, so it cannot share
    // ReadAdjustment. All three members are required.
    r->perceptions = List<Perception>(doc, "perceptions", [](const json& v, const std::string& p) {
        Object(v, p, {"description", "vatRate", "amount"});
        Perception x;
        x.description = Text(Need(v, p, "description"), Member(p, "description"));
        x.vatRate = Number(Need(v, p, "vatRate"), Member(p, "vatRate"));
        x.amount = Positive(Need(v, p, "amount"), Member(p, "amount"));
        return x;
    });
    // Payments may be left out altogether, but each one given needs a description and an amount
    // above zero.
    r->payments = List<Payment>(doc, "payments", [](const json& v, const std::string& p) {
        Object(v, p, {"description", "amount"});
        Payment x;
        x.description = Text(Need(v, p, "description"), Member(p, "description"));
        x.amount = Positive(Need(v, p, "amount"), Member(p, "amount"));
        return x;
    });
    if (const json* s = Find(doc, "printSubtotal")) r->printSubtotal = Bool(*s, "printSubtotal");
}

}  // namespace

// The inverse of OneOf for kinds. The result points at a literal of the table, so it stays valid
// and must not be freed; a value without a row gives "?" instead of null.
const char* KindName(Kind kind) {
    for (const Named& n : kKinds)
        if (n.value == static_cast<int>(kind)) return n.name;
    return "?";
}

// Two kinds of failure meet here: ReadJson reports a text it cannot read by returning false, and
// the checks on the contents throw Refused, which is turned into *refusal and false. Callers thus
// need not catch Refused.
bool ParseReceipt(std::string_view text, Receipt* out, Refusal* refusal) {
    json doc;
    if (!ReadJson(text, &doc, refusal)) return false;
    try {
        // Filled as a local and moved out at the end, so a document refused halfway leaves *out as
        // it was.
        Receipt r;
        ReadReceipt(doc, &r);
        *out = std::move(r);
        return true;
    } catch (const Refused& e) {
        *refusal = e.refusal;
        return false;
    }
}

// Follows the same path as ParseReceipt for a document whose one member is "kind".
bool ParseClosingKind(std::string_view text, char* kind, Refusal* refusal) {
    json doc;
    if (!ReadJson(text, &doc, refusal)) return false;
    try {
        Object(doc, "", {"kind"});
        const json& k = Need(doc, "", "kind");
        // The match is exact, so a lower-case "x" is refused. Once it passes, the string has
        // exactly one character and taking the first is valid.
        if (!k.is_string() || (k != "X" && k != "Z"))
            Fail("kind", "se espera \"X\" (informe diario) o \"Z\" (cierre diario)");
        *kind = k.get<std::string>()[0];
        return true;
    } catch (const Refused& e) {
        *refusal = e.refusal;
        return false;
    }
}

}  // namespace receipts
