// The answers to a plan's lines read back into what a point of sale acts on.
#include <cstdio>

#include "receipts/receipts.h"

namespace receipts {

using nlohmann::json;

namespace {

// FS parts the pieces of a raw answer; the spooler's records use '|' instead, so Split takes the
// separator as an argument.
constexpr char FS = '\x1c';

// Empty parts are kept, so "a||b" gives "a", "" and "b", and an empty text gives one empty part.
// The readers below find results by position, and dropping an empty field would shift every field
// after it.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (size_t p = 0;;) {
        size_t end = text.find(separator, p);
        parts.emplace_back(text.substr(p, end == std::string_view::npos ? text.npos : end - p));
        if (end == std::string_view::npos) return parts;
        p = end + 1;
    }
}

// Takes exactly four hex digits in either case: "c080" gives 0xC080. The length test keeps the
// value within 16 bits, and *out is written only once every digit has passed.
bool HexWord(std::string_view s, uint16_t* out) {
    if (s.size() != 4) return false;
    unsigned v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = static_cast<uint16_t>(v);
    return true;
}

// The first character is the highest bit, so "0000000000000101" gives 5. As in HexWord, a wrong
// length or character leaves *out as it was.
bool BitsWord(std::string_view s, uint16_t* out) {
    if (s.size() != 16) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c != '0' && c != '1') return false;
        v = v * 2 + static_cast<unsigned>(c - '0');
    }
    *out = static_cast<uint16_t>(v);
    return true;
}

// The answer's own result field i, when the answer is the command's own and has it.
const std::string* Field(const Answer* a, size_t i) {
    // An answer marked statusRequest carries the fields of a status, where the same positions mean
    // other things, so it counts here as having none. Callers may pass null for a step that was
    // not answered.
    if (!a || a->statusRequest || i >= a->fields.size()) return nullptr;
    return &a->fields[i];
}

// An absent field and one that is not a number both come out as nullopt, so the callers need no
// checks of their own and a result that could not be read stays empty instead of becoming 0.
std::optional<long> Number(const std::string* field) {
    long v;
    if (field && ParseAnswerNumber(*field, &v)) return v;
    return std::nullopt;
}

// The same for money, in hundredths: "6.45" gives 645.
std::optional<int64_t> Amount(const std::string* field) {
    int64_t v;
    if (field && ParseAnswerAmount(*field, &v)) return v;
    return std::nullopt;
}

// Where the status request tells the number of the last document of a kind: the result field of
// the last B/C document, of the last A, of the last credit notes (the first family counts its
// tickets with the B/C documents and has no credit notes).
std::optional<size_t> StatusNumberField(Family family, Kind kind) {
    switch (kind) {
    case Kind::Ticket:
    case Kind::InvoiceBC:
    case Kind::DebitNoteBC:
    case Kind::ReceiptBC: return 0;
    case Kind::InvoiceA:
    case Kind::DebitNoteA:
    case Kind::ReceiptA:
        if (family == Family::F829) return std::nullopt;  // its status has that field only
        return 2;
    // The credit note positions are given whatever the family. The caller compares the position
    // with the number of fields before it reads, so a shorter status gives no number.
    case Kind::CreditNoteBC: return 4;
    case Kind::CreditNoteA: return 5;
    case Kind::NonFiscal: break;
    }
    return std::nullopt;
}

// Picks the answers that matter by the role of their step, then reads the figures from them. The
// first usable answers are the ones before any refusal; a step past them counts as null, and Field
// turns that into an empty result. A receipt that stopped halfway therefore still reports what was
// learnt before it stopped.
void ReadReceipt(const Plan& plan, const Execution& ex, size_t usable, Result* r) {
    const Answer* open = nullptr;
    const Answer* subtotal = nullptr;
    const Answer* lastPayment = nullptr;
    const Answer* close = nullptr;
    bool payments = false;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const Answer* a = i < usable ? &ex.answers[i] : nullptr;
        switch (plan.steps[i].role) {
        case Role::Open: open = a; break;
        case Role::Subtotal: subtotal = a; break;
        case Role::Payment:
            // Set even when the payment has no usable answer, so that a plan with payments is
            // never reported below as having a change of 0.
            payments = true;
            // A later payment without an answer replaces an earlier one that had it. Only the
            // final payment's answer can be the change, so null is right here and leaves the
            // change empty.
            lastPayment = a;
            break;
        case Role::Close: close = a; break;
        default: break;
        }
    }
    if (plan.kind == Kind::NonFiscal) return;
    r->itemCount = Number(Field(subtotal, 0));
    r->total = Amount(Field(subtotal, 1));
    r->vat = Amount(Field(subtotal, 2));
    // Without a usable answer to the close, neither the number nor the change is reported, even if
    // the opening already told a number.
    if (!close) return;
    // Three sources are tried in order: the close's own answer, the status kept in its place, and
    // the answer to the opening. Each is used only when those before it gave nothing.
    r->documentNumber = Number(Field(close, 0));
    if (!r->documentNumber && close->statusRequest) {
        // The close met a printer condition: the status answer kept in its place still counts
        // the document.
        if (auto at = StatusNumberField(plan.family, plan.kind); at && *at < close->fields.size())
            r->documentNumber = Number(&close->fields[*at]);
    }
    // The second family answers the opening with the number the document is printed under.
    if (!r->documentNumber) r->documentNumber = Number(Field(open, 0));
    // The last payment's answer is the change once the payments reach the total.
    if (!payments) {
        // Nothing was paid in the plan, so there is no payment answer to read and the change is
        // known to be zero.
        r->change = 0;
    } else if (r->total && plan.paid >= *r->total) {
        // Both sums are in hundredths. With a total of 645 and 1000 paid the field is read; with
        // 500 paid, or with no total known, the change stays empty, because the answer cannot be
        // taken for change.
        r->change = Amount(Field(lastPayment, 0));
    }
}

// Each fact sits at a fixed position in the answer. A null answer leaves closingFacts unset, while
// an answer with missing or unreadable fields sets it with those facts empty.
void ReadClosing(const Plan& plan, const Answer* a, Result* r) {
    if (!a) return;
    ClosingFacts c;
    auto n = [&](size_t i) { return Number(Field(a, i)); };
    auto m = [&](size_t i) { return Amount(Field(a, i)); };
    c.number = n(0);
    c.cancelled = n(1);
    c.nonFiscalHomologated = n(2);
    c.nonFiscal = n(3);
    c.fiscal = n(4);
    c.lastDocumentBC = n(6);
    c.lastDocumentA = n(7);
    c.sales.total = m(8);
    c.sales.vat = m(9);
    c.sales.internalTaxes = m(10);
    // Positions from 11 on are read for the second family only. For the other family these members
    // stay empty and credits stays unset, which ResultJson writes as null.
    if (SecondFamily(plan.family)) {
        c.sales.perceptions = m(11);
        c.sales.vatNotRegistered = m(12);
        c.lastCreditNoteBC = n(13);
        c.lastCreditNoteA = n(14);
        Totals credits;
        credits.total = m(15);
        credits.vat = m(16);
        credits.internalTaxes = m(17);
        credits.perceptions = m(18);
        credits.vatNotRegistered = m(19);
        c.credits = credits;
        c.lastDeliveryNote = n(20);
    }
    r->closingFacts = c;
}

// An unknown value becomes null and its key stays, so a reader of the JSON finds the same keys
// whether or not the answer told the value.
json Maybe(const std::optional<long>& v) {
    return v ? json(*v) : json(nullptr);
}

// Written as a text such as "6.45", not as a JSON number, so that the amount does not pass through
// floating point.
json Money(const std::optional<int64_t>& v) {
    return v ? json(FormatCents(*v)) : json(nullptr);
}

json TotalsJson(const Totals& t) {
    return {{"total", Money(t.total)},
            {"vat", Money(t.vat)},
            {"internalTaxes", Money(t.internalTaxes)},
            {"perceptions", Money(t.perceptions)},
            {"vatNotRegistered", Money(t.vatNotRegistered)}};
}

// A 16-bit value needs at most four digits, so the buffer has room to spare; 0x80 comes out as
// "0080".
std::string Hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v));
    return b;
}

}  // namespace

// Expects the two status words in hex, printer first, and then any number of result fields. Fewer
// than two parts, or a word that is not four hex digits, is a failure that leaves *out untouched.
bool AnswerFromText(std::string_view text, Answer* out) {
    std::vector<std::string> parts = Split(text, FS);
    Answer a;
    if (parts.size() < 2 || !HexWord(parts[0], &a.printer) || !HexWord(parts[1], &a.fiscal))
        return false;
    // The status words are left out, so field 0 is the first result of the command, as the readers
    // above count it.
    a.fields.assign(parts.begin() + 2, parts.end());
    *out = std::move(a);
    return true;
}

// Reads the spooler's form of an answer: parts separated by '|', with each status word as 16
// binary digits. The line ending goes first, since it would otherwise stick to the last part.
bool AnswerFromRecord(std::string_view record, Answer* out) {
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.remove_suffix(1);
    std::vector<std::string> parts = Split(record, '|');
    // A status word has 16 characters, so a first part of one character cannot be mistaken for
    // one. With it the words are parts 1 and 2 and the results start at part 3; without it
    // everything moves one place down.
    size_t at = !parts.empty() && parts[0].size() == 1 ? 1 : 0;  // the command code, with -n
    Answer a;
    if (parts.size() < at + 2 || !BitsWord(parts[at], &a.printer) ||
        !BitsWord(parts[at + 1], &a.fiscal))
        return false;
    a.fields.assign(parts.begin() + static_cast<long>(at) + 2, parts.end());
    *out = std::move(a);
    return true;
}

// Settles how far the run got, reads the results of the operation from the usable answers, and
// adds a failure when the plan was not completed. With 6 steps and 4 answers of which the third is
// refused, usable is 2 and the failure names step 2, counted from 0. If none of the 4 is refused,
// it names step 4, the first without an answer.
Result ReadAnswers(const Plan& plan, const Execution& ex) {
    Result r;
    r.operation = plan.operation;
    r.kind = plan.kind;
    r.closing = plan.closing;
    const size_t steps = plan.steps.size();
    // Answers beyond the plan's steps are ignored, which keeps every index below valid for both
    // lists.
    size_t answered = ex.answers.size() < steps ? ex.answers.size() : steps;
    // The first answer refused stops the run; the answers before it count.
    std::optional<size_t> refused;
    for (size_t i = 0; i < answered && !refused; ++i)
        if (ex.answers[i].fiscal & kUnrecoverable) refused = i;
    size_t usable = refused ? *refused : answered;
    bool complete = !refused && answered == steps;
    const Answer* refusal = refused ? &ex.answers[*refused] : nullptr;

    switch (plan.operation) {
    case Operation::Receipt: {
        ReadReceipt(plan, ex, usable, &r);
        // Cancelled: the document had opened, the refusal found it open, and the spooler's
        // closing of open documents followed.
        size_t openStep = 0;
        while (openStep < steps && plan.steps[openStep].role != Role::Open) ++openStep;
        // If the plan has no opening step, openStep ends equal to steps; usable is never larger,
        // so opened is then false.
        bool opened = openStep < usable;
        r.cancelled = refusal && opened && ex.documentsClosed && (refusal->fiscal & kDocumentOpen);
        break;
    }
    case Operation::Closing: ReadClosing(plan, usable > 0 ? &ex.answers[0] : nullptr, &r); break;
    case Operation::Copy:
        r.copyNumber = Number(Field(usable > 0 ? &ex.answers[0] : nullptr, 0));
        break;
    case Operation::Cancel:
        // A cancel can succeed in three ways: every step was accepted, the refusal shows no
        // document open, or the spooler closed the open document afterwards. The last two return
        // early, so that no failure is attached to a result that is ok.
        if (complete) {
            r.cancelled = true;
        } else if (refusal && !(refusal->fiscal & kDocumentOpen)) {
            // Nothing was open: nothing to cancel, and nothing left open.
            r.ok = true;
            return r;
        } else if (refusal) {
            r.cancelled = ex.documentsClosed;
            if (r.cancelled) {
                r.ok = true;
                return r;
            }
        }
        break;
    }
    r.ok = complete;
    if (!complete) {
        Failure f;
        // For a refusal this is the refused step; otherwise answered is the index of the first
        // step without an answer.
        f.step = static_cast<int>(refused ? *refused : answered);
        if (static_cast<size_t>(f.step) < steps) {
            const Step& s = plan.steps[static_cast<size_t>(f.step)];
            f.path = s.path;
            // The command is the first byte of the line. The cast keeps a byte above 127 from
            // turning negative.
            f.command = s.line.empty() ? 0 : static_cast<uint8_t>(s.line[0]);
        }
        // The status words are filled in for a refusal only; a run that merely stopped leaves them
        // empty, and they become null in the JSON. A reason given by the execution goes before the
        // general texts.
        if (refusal) {
            f.printer = refusal->printer;
            f.fiscal = refusal->fiscal;
            f.reason = !ex.reason.empty() ? ex.reason
                                          : "El controlador rechazo el comando (estado fiscal " +
                                                Hex4(refusal->fiscal) + ")";
        } else {
            f.reason =
                !ex.reason.empty() ? ex.reason : "El controlador no respondio a todos los comandos";
        }
        r.failure = f;
    }
    return r;
}

// Writes only the keys of the operation that ran, and an "error" object only when there is a
// failure. An ok result therefore has no "error" key.
json ResultJson(const Result& r) {
    json out = {{"ok", r.ok}};
    switch (r.operation) {
    case Operation::Receipt:
        out["kind"] = KindName(r.kind);
        out["documentNumber"] = Maybe(r.documentNumber);
        out["total"] = Money(r.total);
        out["vat"] = Money(r.vat);
        out["itemCount"] = Maybe(r.itemCount);
        out["change"] = Money(r.change);
        out["cancelled"] = r.cancelled;
        break;
    case Operation::Closing: {
        // Made into a string because the JSON library would write a plain char as a number.
        out["kind"] = std::string(1, r.closing);
        // If no facts were read, an empty set stands in, so that all the keys are still written,
        // with null values.
        ClosingFacts c = r.closingFacts.value_or(ClosingFacts{});
        out["number"] = Maybe(c.number);
        out["documents"] = {{"fiscal", Maybe(c.fiscal)},
                            {"cancelled", Maybe(c.cancelled)},
                            {"nonFiscal", Maybe(c.nonFiscal)},
                            {"nonFiscalHomologated", Maybe(c.nonFiscalHomologated)},
                            {"lastDocumentBC", Maybe(c.lastDocumentBC)},
                            {"lastDocumentA", Maybe(c.lastDocumentA)},
                            {"lastCreditNoteBC", Maybe(c.lastCreditNoteBC)},
                            {"lastCreditNoteA", Maybe(c.lastCreditNoteA)},
                            {"lastDeliveryNote", Maybe(c.lastDeliveryNote)}};
        out["sales"] = TotalsJson(c.sales);
        out["credits"] = c.credits ? TotalsJson(*c.credits) : json(nullptr);
        break;
    }
    case Operation::Copy:
        out["kind"] = "copy";
        out["copyNumber"] = Maybe(r.copyNumber);
        break;
    case Operation::Cancel:
        out["kind"] = "cancel";
        out["cancelled"] = r.cancelled;
        break;
    }
    if (r.failure) {
        const Failure& f = *r.failure;
        char code[8];
        // Two hex digits and an "h": a command byte 0x2A is shown as "2Ah".
        std::snprintf(code, sizeof code, "%02Xh", static_cast<unsigned>(f.command));
        out["error"] = {{"step", f.step},
                        {"path", f.path},
                        {"command", code},
                        {"reason", f.reason},
                        {"printerStatus", f.printer ? json(Hex4(*f.printer)) : json(nullptr)},
                        {"fiscalStatus", f.fiscal ? json(Hex4(*f.fiscal)) : json(nullptr)}};
    }
    return out;
}

}  // namespace receipts
