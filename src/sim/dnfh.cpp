// Non-fiscal homologated documents: the second family's credit notes, remitos, quotations,
// account summaries, receipts X, general cancel and copies; and the first family's printouts
// beside the fiscal documents (pharmacy and delivery copies, card vouchers, paper feed and cut).
#include <cstdlib>
#include <cstring>

#include "sim/controller.h"

namespace sim {

// Keeps the life of the documents outside ordinary sales and the printouts that accompany tickets.
// Opening picks a table row by letter, fills doc_ and announces the next number; item commands
// print lines; closing advances the counter, records the number for later copies and empties doc_.
// Only one document can be open at a time, so most commands first test doc_.kind. Copies in both
// methods rely on lastDocNumber_, where zero means that there is nothing to copy. Card vouchers
// need both of their data commands before the print command.
void Controller::Dnfh(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    // Each kind of document by the letter it is opened with: the auxiliary status while it is
    // open, the counter that numbers it, and its title (to which a credit note B or C adds its
    // letter, as the controller's IVA responsibility has it).
    struct Kind {
        char type;
        uint8_t phase;
        // A pointer to member lets one static table serve every controller. Kinds that name the
        // same counter share one numbering: after quotation 5, a room charge would be 6, and
        // remitos and exit orders likewise follow each other.
        long Controller::*counter;
        const char* title;
        bool letterBC;
    };
    static constexpr Kind kKinds[] = {
        {'R', aux::kCreditOpen, &Controller::lastNcA_, "NOTA DE CREDITO A", false},
        {'S', aux::kCreditOpen, &Controller::lastNcBC_, "NOTA DE CREDITO ", true},
        {'x', aux::kCreditOpen, &Controller::lastDnfh_, "RECIBO X", false},
        {'u', aux::kQuotationOpen, &Controller::lastDnfh_, "COTIZACION", false},
        {'r', aux::kRemitoOpen, &Controller::lastRemito_, "REMITO", false},
        {'s', aux::kRemitoOpen, &Controller::lastRemito_, "ORDEN DE SALIDA", false},
        {'t', aux::kAccountOpen, &Controller::lastDnfh_, "RESUMEN DE CUENTA", false},
        {'U', aux::kAccountOpen, &Controller::lastDnfh_, "CARGO A LA HABITACION", false},
    };
    // A null result means that no kind has the letter; the match is case-sensitive, since 'r' and
    // 'R' are different documents.
    auto kindOf = [](char type) -> const Kind* {
        for (const Kind& k : kKinds)
            if (k.type == type) return &k;
        return nullptr;
    };
    auto state = [&] { out->fiscal = kFiscalBadState; };
    switch (code) {
    case op::kOpenDnfh: {
        if (!FiscalReady(out)) return;
        std::string type = Trim(f[0]), station = Trim(f[1]);
        // The length test comes first so that type[0] exists and a longer text is not accepted by
        // its first letter.
        const Kind* kind = type.size() == 1 ? kindOf(type[0]) : nullptr;
        if (kind == nullptr || !OneOf(station, "TS")) return Fail(out, kFiscalBadField);
        // Checked after the fields, so a wrong letter is reported as a bad field even while a
        // document is open.
        if (doc_.kind != DocKind::None) return state();
        // Starts from empty totals and item count, so nothing of an earlier document carries over.
        doc_ = Doc();
        doc_.kind = DocKind::Dnfh;
        doc_.type = kind->type;
        doc_.station = station[0];
        doc_.phase = kind->phase;
        previousCancelled_ = false;
        // The counter itself waits for the close. With the counter at 41, this prints and answers
        // 42, and the close then raises it to 42 and answers the same number.
        long number = this->*(kind->counter) + 1;
        std::string title = kind->title;
        if (kind->letterBC) title += LetterBC();
        PrintHeader(title, number, out);
        // The reference may be blank, but its field must be present, as the command needs three.
        if (!Trim(f[2]).empty()) out->paper.push_back(Line40("Ref. " + Cut(Trim(f[2]), 30), ""));
        out->fields = {Num(number, 8)};
        out->changed = true;
        return;
    }
    case op::kRemitoItem:
    case op::kAccountItem:
    case op::kQuotationItem: {
        if (doc_.kind != DocKind::Dnfh) return state();
        const char* types = code == op::kRemitoItem ? "rs" : code == op::kAccountItem ? "tU" : "u";
        // Each item command suits only the letters listed for it, so a remito line is refused in a
        // quotation although both are documents of this kind.
        if (!std::strchr(types, doc_.type)) return state();
        if (code == op::kRemitoItem) {
            Decimal q;
            // The quantity is parsed only to validate it; the paper shows the text as it was sent,
            // trimmed.
            if (!ParseAmount(f[1], &q) || !OneOf(Trim(f[2]), "012"))
                return Fail(out, kFiscalBadField);
            out->paper.push_back(Cut(f[0], kColumns));
            out->paper.push_back(Line40("", Trim(f[1])));
        } else if (code == op::kAccountItem) {
            Decimal d, h;
            if (!ValidDate(Trim(f[0])) || !ParseAmount(f[3], &d) || !ParseAmount(f[4], &h) ||
                !OneOf(Trim(f[5]), "012")) {
                out->fiscal = kFiscalBadField;
                return;
            }
            out->paper.push_back(Line40(Trim(f[0]) + " " + Cut(Trim(f[1]), 20), ""));
            // The line shows the fourth field minus the fifth, worked out in hundredths to stay
            // exact: 150.00 and 40.00 give 15000 - 4000 = 11000. It is negative when the fifth is
            // larger, and no running balance is kept here.
            out->paper.push_back(
                Line40(Cut(f[2], 20), FormatAmount(Hundredths(d) - Hundredths(h))));
        } else {
            if (!OneOf(Trim(f[1]), "012")) return Fail(out, kFiscalBadField);
            out->paper.push_back(Cut(f[0], kColumns));
        }
        ++doc_.items;
        return;
    }
    case op::kCloseDnfh: {
        if (doc_.kind != DocKind::Dnfh) return state();
        // Opened from the table; a letter it does not hold would count as the last kinds do.
        const Kind* kind = kindOf(doc_.type);
        long number = ++(this->*(kind != nullptr ? kind->counter : &Controller::lastDnfh_));
        // Only credit notes A and B/C add to the day's totals here; a receipt X does not, although
        // it takes sales too. The total is read from doc_, so this must come before doc_ is reset.
        if (doc_.type == 'R' || doc_.type == 'S') {
            out->paper.push_back(Line40("TOTAL CREDITO", FormatAmount(doc_.totals.sales)));
            AddTotalsToDay();
        }
        ++dnfhCount_;
        lastDocNumber_ = number;
        lastDocTitle_ = "DNFH";
        // Copies are counted per document, so the first copy after this close answers 1.
        copyNumber_ = 0;
        PrintTrailer(out);
        doc_ = Doc();
        out->fields = {Num(number, 8)};
        out->changed = true;
        return;
    }
    case op::kCancelAll:
        // Any open document will do, fiscal and non-fiscal ones included.
        if (doc_.kind == DocKind::None) return state();
        CancelDocument(out);
        return;
    case op::kCopyDocument:
        // A copy is a banner with the last title and number, not a reprint of the document's
        // lines, and it needs the printer free of an open document.
        if (lastDocNumber_ == 0 || doc_.kind != DocKind::None) return state();
        ++copyNumber_;
        out->paper.push_back(Rule('='));
        out->paper.push_back(Line40("COPIA " + lastDocTitle_, "Nro. " + Num(lastDocNumber_, 8)));
        out->paper.push_back(Rule('='));
        out->paper.push_back("");
        out->fields = {std::to_string(copyNumber_)};
        return;
    }
}

void Controller::FirstFamilyPrintouts(uint8_t code, const std::vector<std::string>& f,
                                      Outcome* out) {
    auto badField = [&] { out->fiscal = kFiscalBadField; };
    switch (code) {
    case op::kPharmacyDocument:
    case op::kDeliveryDocument: {  // copies of the last ticket
        std::string n = Trim(f[0]);
        // Allows up to two pharmacy copies or three delivery copies. The loop depends on this
        // check when it turns the digit into a count: '3' - '0' = 3.
        if (!OneOf(n, code == op::kPharmacyDocument ? "12" : "123")) return badField();
        if (doc_.kind != DocKind::None || lastDocNumber_ == 0) return Fail(out, kFiscalBadState);
        for (int i = 0; i < n[0] - '0'; ++i) {
            out->paper.push_back(Rule('='));
            out->paper.push_back(
                Line40(code == op::kPharmacyDocument ? "DNFH FARMACIAS" : "DNFH REPARTO",
                       "Nro. " + Num(lastDocNumber_, 8)));
            out->paper.push_back(Rule('='));
        }
        // Raised once per command, however many copies were printed.
        ++dnfhCount_;
        out->changed = true;
        return;
    }
    case op::kVoucherData1:
    case op::kVoucherData2: {
        // The contents are checked but not kept; only a flag records that this half has arrived,
        // and the halves may come in either order.
        if (code == op::kVoucherData1 && (!OneOf(Trim(f[2]), "CV") || !OneOf(Trim(f[5]), "DC")))
            return badField();
        if (code == op::kVoucherData2) {
            Decimal a;
            // The fifth field is not trimmed, because a blank is one of its two valid values and
            // trimming would lose it.
            if (!OneOf(f[4], "* ") || !OneOf(Trim(f[5]), "NF") || !ParseAmount(f[7], &a))
                return badField();
        }
        (code == op::kVoucherData1 ? voucher1_ : voucher2_) = true;
        return;
    }
    case op::kPrintVoucher: {
        std::string n = Trim(f[0]);
        if (!OneOf(n, "123")) return badField();
        // Both halves must have arrived; a refusal leaves their flags set, so the print can be
        // tried again.
        if (!voucher1_ || !voucher2_ || doc_.kind != DocKind::None)
            return Fail(out, kFiscalBadState);
        for (int i = 0; i < n[0] - '0'; ++i) {
            out->paper.push_back(Rule('='));
            out->paper.push_back(Line40("COMPROBANTE DE TARJETA", ""));
            out->paper.push_back(Rule('='));
        }
        // Cleared once printed, so the next voucher needs both data commands again.
        voucher1_ = voucher2_ = false;
        return;
    }
    case op::kFeedReceipt:
    case op::kFeedJournal:
    case op::kFeedBoth: {
        std::string n = Trim(f[0]);
        // Two digits at most, which limits a feed to 99 lines.
        if (!AllDigits(n) || n.size() > 2) return badField();
        // The outcome's lines are those of the receipt, so feeding the journal alone is accepted
        // but adds none.
        if (code != op::kFeedJournal)
            for (int i = 0; i < std::atoi(n.c_str()); ++i) out->paper.push_back("");
        return;
    }
    case op::kCutPaper: out->paper.push_back("- - - - - - - - - - - - - - - - - - - -"); return;
    default:  // 7Bh the drawer, 00h the display: nothing on paper
        return;
    }
}

}  // namespace sim
