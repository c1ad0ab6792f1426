// Documents: fiscal tickets, invoices, receipts and debit notes from opening to closing or
// cancelling, non-fiscal documents, and the header and trailer that every document prints.
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/controller.h"

namespace sim {

namespace {

// Amounts are worked out exactly: quantities, prices, rates and coefficients as the fractions
// their decimal texts are, each line rounded to hundredths once, half away from zero.
using Integer = boost::multiprecision::cpp_int;
using Rational = boost::multiprecision::cpp_rational;

constexpr int64_t kMaxHundredths = 99999999999;  // 999999999.99, the widest amount of a form
constexpr size_t kDescribedColumns = 28;         // a description printed beside its amount
constexpr int kMaxRateKey = 999999;              // 9999.99%: beyond any rate a document can have

// Gives the decimal as a reduced fraction, units over ten to the scale: units 1050 at scale 2
// become 1050/100, held as 21/2. The power of ten is a cpp_int because ParseAmount limits the
// significant digits but not the scale, and a text with 20 decimals needs a denominator wider than
// int64_t.
Rational Exact(const Decimal& d) {
    Integer den = 1;
    for (int i = 0; i < d.scale; ++i) den *= 10;
    return Rational(Integer(d.units), den);
}

// Rounds the absolute value and puts the sign back last, so both signs round alike: 5/2 gives 3
// and -5/2 gives -3. Integer(-q) turns Boost's expression template into a value, which gives both
// arms of the conditional the same type.
Integer RoundHalfAway(const Rational& v) {
    Integer num = boost::multiprecision::numerator(v), den = boost::multiprecision::denominator(v);
    Integer q = abs(num) / den, rest = abs(num) % den;
    if (2 * rest >= den) ++q;
    return num < 0 ? Integer(-q) : q;
}

}  // namespace

// Adds the top of a document to out->paper. Of header_, the lines below kTrailerFirst go here and
// PrintTrailer prints the others. The customer block depends on customer_, which PrintTrailer and
// CancelDocument clear, so the data set for one document does not appear on the next.
void Controller::PrintHeader(const std::string& title, long number, Outcome* out) {
    out->paper.push_back(Rule('='));
    for (int i = 0; i < kShortLines; ++i)
        if (vexo_ && !fantasy_[i].empty()) out->paper.push_back(Line40(fantasy_[i], ""));
    for (int i = 0; i < kTrailerFirst; ++i)
        if (!header_[i].empty()) out->paper.push_back(Cut(header_[i], kColumns));
    out->paper.push_back(Line40("C.U.I.T. Nro.: " + cuit_, ""));
    out->paper.push_back(Line40("Ing. Brutos: " + Trim(grossIncome_), ""));
    static const char* const resp[] = {"IVA RESPONSABLE INSCRIPTO", "IVA RESPONSABLE NO INSCRIPTO",
                                       "IVA EXENTO", "RESPONSABLE MONOTRIBUTO", "NO RESPONSABLE"};
    const char* r = resp[0];
    // A letter other than these four keeps the first text, chosen before the switch.
    switch (ivaResp_) {
    case 'N': r = resp[1]; break;
    case 'E': r = resp[2]; break;
    case 'M': r = resp[3]; break;
    case 'A': r = resp[4]; break;
    }
    out->paper.push_back(r);
    out->paper.push_back(Rule('-'));
    if (customer_) {
        out->paper.push_back(Cut(customerName_, kColumns));
        out->paper.push_back(Line40("Doc.: " + customerDoc_, std::string("IVA: ") + customerResp_));
        WrapLines(customerAddress_, &out->paper);
        out->paper.push_back(Rule('-'));
    }
    // A number of 0 prints the title alone; 123 prints as "Nro. 00000123".
    out->paper.push_back(Line40(title, number ? "Nro. " + Num(number, 8) : ""));
    out->paper.push_back(Line40("Fecha " + Now("%d/%m/%y"), "Hora " + Now("%H:%M:%S")));
    out->paper.push_back(Rule('-'));
}

// Ends the paper of a document and uses up what was set for it alone: the barcode and the customer
// are both switched off here, so each has to be set again for a later document.
void Controller::PrintTrailer(Outcome* out) {
    if (barcode_) {
        out->paper.push_back(Line40("", "||| " + barcodeText_ + " |||"));
        barcode_ = false;
    }
    for (int i = kTrailerFirst; i < kHeaderLines; ++i)
        if (!header_[i].empty()) out->paper.push_back(Cut(header_[i], kColumns));
    out->paper.push_back(Line40("", "CF " + register_));
    out->paper.push_back(Rule('='));
    out->paper.push_back("");
    customer_ = false;
}

// Readiness is checked first, then the fields, then the state, and doc_ is untouched until all
// three pass. A bad field is therefore reported as such even while another document is open.
void Controller::OpenFiscal(const std::vector<std::string>& f, Outcome* out) {
    if (!FiscalReady(out)) return;
    std::string type = Trim(f[0]), station = Trim(f[1]);
    // With vexo_ the letters also cover receipts (a, b) and debit notes (D, E), and the plain
    // ticket T is refused; without it only T, A and B are taken.
    if (!OneOf(type, vexo_ ? "ABabDE" : "TAB") || !OneOf(station, "TS"))
        return Fail(out, kFiscalBadField);
    if (doc_.kind != DocKind::None) return Fail(out, kFiscalBadState);
    doc_ = Doc();
    doc_.kind = DocKind::Fiscal;
    doc_.type = type[0];
    doc_.station = station[0];
    doc_.phase = aux::kFiscalOpen;
    previousCancelled_ = false;
    bool a = type == "A" || type == "a" || type == "D";
    // Only a look at the next number: with lastA_ at 41 the header prints 00000042 and the counter
    // stays at 41. CloseFiscal or CancelDocument advances it later, splitting the types in the
    // same way (A, a and D against the rest). The three places must agree, or the number printed
    // at the top would differ from the one counted.
    long number = (a ? lastA_ : lastBC_) + 1;
    std::string title;
    char bc = LetterBC();
    switch (doc_.type) {
    case 'T': title = "TIQUE"; break;
    case 'A': title = vexo_ ? "FACTURA A" : "TIQUE FACTURA A"; break;
    case 'B': title = std::string(vexo_ ? "FACTURA " : "TIQUE FACTURA ") + bc; break;
    case 'a': title = "RECIBO A"; break;
    case 'b': title = std::string("RECIBO ") + bc; break;
    case 'D': title = "NOTA DE DEBITO A"; break;
    case 'E': title = std::string("NOTA DE DEBITO ") + bc; break;
    }
    PrintHeader(title, number, out);
    out->fields = {Num(number, 8)};
    out->changed = true;
}

// Handles what can be added to an open fiscal or credit document. Each simple command returns from
// its own block; items, discounts, returns and surcharges share the path below, which reads the
// fields, works out exact net, gross and internal tax, rounds them, checks limits and only then
// changes doc_. A refused line thus leaves the totals as they were.
void Controller::SaleCommand(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    bool credit = CreditOpen();
    if (doc_.kind != DocKind::Fiscal && !credit) return Fail(out, kFiscalBadState);
    auto badField = [&] { out->fiscal = kFiscalBadField; };
    // Answered before the settled check, so a subtotal can still be asked for once the document is
    // paid. It changes no totals; "P" only adds the printed line.
    if (code == op::kSubtotal) {
        if (Trim(f[0]) == "P") {
            out->paper.push_back(Line40("SUBTOTAL", FormatAmount(doc_.totals.sales)));
        }
        out->fields = {std::to_string(doc_.items), FormatAmount(doc_.totals.sales),
                       FormatAmount(doc_.totals.iva), FormatAmount(doc_.paid),
                       FormatAmount(doc_.totals.ivaNonReg)};
        return;
    }
    if (doc_.settled) return Fail(out, kFiscalBadState);
    uint8_t phaseBase = credit ? aux::kCreditOpen : aux::kFiscalOpen;
    if (code == op::kFiscalText) {
        out->paper.push_back(Cut(f[0], kColumns));
        doc_.phase = credit ? aux::kCreditText : aux::kFiscalText;
        return;
    }
    if (code == op::kNonRegisteredIva) {  // IVA of a customer not registered
        Decimal v;
        if (!ParseAmount(f[0], &v) || v.Negative()) return badField();
        int64_t h = Hundredths(v);
        // totals.sales is the full amount to pay, so each tax added on its own goes into it as
        // well as into its own total. The mean rate of a general discount relies on this when it
        // subtracts the taxes from sales again.
        doc_.totals.ivaNonReg += h;
        doc_.totals.sales += h;
        out->paper.push_back(Line40("IVA NO INSCRIPTO", FormatAmount(h)));
        out->changed = true;
        return;
    }
    if (code == op::kPerceptions) {
        Decimal rate, v;
        // The rate is checked but takes no part in the sum: the amount in f[2] is what gets added,
        // and it may be negative.
        if (!ParseAmount(f[0], &rate) || !ParseAmount(f[2], &v) || rate.Negative() ||
            Exact(rate) >= 100)
            return badField();
        int64_t h = Hundredths(v);
        doc_.totals.perceptions += h;
        doc_.totals.sales += h;
        AmountLines(Cut(f[1], kDescribedColumns), FormatAmount(h), &out->paper);
        doc_.phase = credit ? aux::kCreditPerceptions : aux::kPerceptions;
        out->changed = true;
        return;
    }
    // Items, general discount, last item operation, returns and surcharges.
    Decimal qty{1, 0}, price, rate;
    std::string mode, base, coef;
    const std::string& desc = f[0];
    // The three groups of commands place the same data in different fields. Whatever a command
    // lacks keeps its default: a quantity of 1, a rate of 0 and no coefficient, so the arithmetic
    // below needs no special case for it.
    if (code == op::kItem) {
        if (!ParseAmount(f[1], &qty) || !ParseAmount(f[2], &price) || !ParseAmount(f[3], &rate))
            return badField();
        mode = Trim(f[4]);
        coef = Trim(f[5]);
        base = Trim(f[7]);
    } else if (code == op::kReturnSurcharge) {
        if (!ParseAmount(f[1], &price) || !ParseAmount(f[2], &rate)) return badField();
        mode = Trim(f[3]);
        coef = Trim(f[4]);
        base = Trim(f[6]);
    } else {
        if (!ParseAmount(f[1], &price)) return badField();
        mode = Trim(f[2]);
        base = Trim(f[4]);
        // A discount needs something sold to be spread over, and an operation on the last item
        // needs that item's rate.
        if (doc_.items == 0 || (code == op::kLastItemOperation && !doc_.lastItem))
            return Fail(out, kFiscalBadState);
    }
    // M adds the line and m subtracts it. The price itself must not be negative, so the sign of a
    // line comes from the mode alone.
    if (!OneOf(mode, "Mm") || qty.units <= 0 || price.Negative() || rate.Negative() ||
        Exact(rate) >= 100)
        return badField();
    // Internal tax comes in one of two forms: k is a fraction of the net amount, fixed an amount
    // per unit sold. At most one of them is set.
    Rational k = 0, fixed = 0;
    if (!coef.empty()) {
        // The first character picks the form: "$10" is 10.00 per unit, "%25" gives k = 1/4, and
        // "0.25" or "+0.25" gives the same 1/4 directly.
        char kind = coef[0];
        std::string digits = coef;
        if (kind == '+' || kind == '$' || kind == '%') digits = coef.substr(1);
        Decimal c;
        if (!ParseAmount(digits, &c) || c.Negative()) return badField();
        if (kind == '$')
            fixed = Exact(c);
        else if (kind == '%')
            k = Exact(c) / 100;
        else
            k = Exact(c);
    }
    int sign = mode == "m" ? -1 : 1;
    // Exact values; each is rounded to hundredths once, below.
    Rational net, gross, internal, r;
    if (code == op::kGeneralDiscount || code == op::kLastItemOperation) {
        // Spread over the rates sold, at the document's mean rate (or the last item's rate).
        if (code == op::kLastItemOperation) {
            // lastRate is in hundredths of a percent, so 2100 becomes 0.21.
            r = Rational(doc_.lastRate, 10000);
        } else if (doc_.totals.sales - doc_.totals.iva > 0) {
            // What was sold without any tax. Net 100.00 at 21% and net 100.00 at 10.5% make sales
            // of 231.50 with IVA of 31.50; sold is 200.00 and the mean rate 0.1575. A discount of
            // 23.15 with base T then splits into 20.00 net and 3.15 IVA.
            int64_t sold = doc_.totals.sales - doc_.totals.iva - doc_.totals.internal -
                           doc_.totals.perceptions - doc_.totals.ivaNonReg;
            r = sold != 0 ? Rational(doc_.totals.iva, sold) : Rational(0);
            if (r < 0) r = 0;
        } else {
            // Without a positive amount besides IVA there is no mean to take, and 21% is used.
            r = Rational(21, 100);
        }
        // These two operations carry no internal tax, so the totals.internal of the document stays
        // as the items left it.
        internal = 0;
        // With base T the price already includes the taxes and the net is worked back from it;
        // with any other base the price is the net and the taxes go on top.
        if (base == "T") {
            gross = Exact(price);
            net = gross / (1 + r);
        } else {
            net = Exact(price);
            gross = net * (1 + r);
        }
    } else {
        // For items, returns and surcharges the rate comes from the command itself, as a
        // percentage: 21 becomes 0.21.
        r = Exact(rate) / 100;
        Rational amount = Exact(price) * Exact(qty);
        if (base == "T") {
            gross = amount;
            if (fixed > 0) {
                // A fixed tax is taken off before dividing, since IVA is charged on the net alone:
                // 131.00 with "$10" at 21% leaves 121.00, which is 100.00 net and 21.00 IVA.
                internal = fixed * Exact(qty);
                net = (gross - internal) / (1 + r);
            } else {
                // Both taxes are proportional to the net, so one division undoes them together:
                // 146.00 at 21% with k = 0.25 is 146.00 / 1.46 = 100.00 net, 25.00 internal and
                // 21.00 IVA.
                net = gross / (1 + r + k);
                internal = net * k;
            }
        } else {
            net = amount;
            internal = fixed > 0 ? Rational(fixed * Exact(qty)) : Rational(net * k);
            gross = net * (1 + r) + internal;
        }
    }
    Integer gh = RoundHalfAway(gross * 100), nh = RoundHalfAway(net * 100),
            ih = RoundHalfAway(internal * 100);
    // Compared as cpp_int before the casts below, because a value beyond int64_t could not be
    // caught after them.
    const Integer limit = kMaxHundredths;
    if (abs(gh) > limit || abs(nh) > limit || abs(ih) > limit) return Fail(out, kFiscalOverflow);
    int64_t g = sign * static_cast<int64_t>(gh), n = sign * static_cast<int64_t>(nh),
            ii = sign * static_cast<int64_t>(ih);
    // IVA is what remains, not a fourth rounding, so net, IVA and internal tax add up to the
    // printed amount to the last hundredth: 1.00 at 21% gives 0.83 net and 0.17 IVA.
    int64_t iva = g - n - ii;
    // A negative line or a discount larger than what was sold.
    if (doc_.totals.sales + g < 0 && sign < 0) return Fail(out, kFiscalBadState);
    if (std::llabs(doc_.totals.sales + g) > kMaxHundredths) return Fail(out, kFiscalOverflow);
    doc_.totals.sales += g;
    doc_.totals.iva += iva;
    doc_.totals.internal += ii;
    // Rates in hundredths of a percent; a document's mean rate after odd lines (internal taxes
    // above the price) may be anything, and is kept within what the records hold.
    Integer key = RoundHalfAway(r * 10000);
    if (key > kMaxRateKey) key = kMaxRateKey;
    int rateKey = static_cast<int>(key);
    // In each pair, first is the net and second the IVA. Subtracted lines enter with their sign, a
    // general discount under its mean rate: 0.1575 goes to key 1575.
    doc_.byRate[rateKey].first += n;
    doc_.byRate[rateKey].second += iva;
    // Only an item counts in doc_.items and sets the rate that a later last item operation uses.
    if (code == op::kItem) {
        ++doc_.items;
        doc_.lastItem = true;
        doc_.lastRate = rateKey;
        doc_.lastGross = g;
        doc_.phase = phaseBase;
        out->paper.push_back(Cut(desc, kColumns));
        std::string q = "  " + FormatDecimal(qty, 3) + " x " + FormatDecimal(price, 2) + " (" +
                        FormatDecimal(rate, 2) + "%)";
        out->paper.push_back(Line40(q, FormatAmount(g)));
    } else {
        // A last item operation leaves doc_.phase as it was; the other two set their own.
        AmountLines(Cut(desc, kDescribedColumns), FormatAmount(g), &out->paper);
        if (code == op::kGeneralDiscount)
            doc_.phase = credit ? aux::kCreditDiscount : aux::kGeneralDiscount;
        else if (code == op::kReturnSurcharge)
            doc_.phase = credit ? aux::kCreditReturnSurcharge : aux::kReturnSurcharge;
    }
    out->changed = true;
}

// Takes a payment (T) or cancels the document (C). The answer is always an amount without sign:
// what is still owed, or the change once the total is reached. On sales of 121.00, a payment of
// 100.00 answers 21.00 and a further 50.00 settles the document and answers 29.00.
void Controller::Payment(const std::vector<std::string>& f, Outcome* out) {
    bool credit = CreditOpen();
    if (doc_.kind != DocKind::Fiscal && !credit) return Fail(out, kFiscalBadState);
    Decimal v;
    std::string q = Trim(f[2]);
    if (!ParseAmount(f[1], &v) || v.Negative() || !OneOf(q, "TC"))
        return Fail(out, kFiscalBadField);
    // Placed before the settled check, so a document already paid in full can still be cancelled.
    // The amount field has to be valid even here.
    if (q == "C") {
        CancelDocument(out);
        out->fields = {FormatAmount(0)};
        return;
    }
    if (doc_.settled) return Fail(out, kFiscalBadState);
    int64_t h = Hundredths(v);
    doc_.paid += h;
    AmountLines(Trim(f[0]).empty() ? "PAGO" : Cut(f[0], kDescribedColumns), FormatAmount(h),
                &out->paper);
    int64_t rest = doc_.totals.sales - doc_.paid;
    if (rest <= 0) {
        doc_.settled = true;
        doc_.phase = aux::kSettled;
        if (rest < 0) out->paper.push_back(Line40("SU VUELTO", FormatAmount(-rest)));
        out->fields = {FormatAmount(-rest)};
    } else {
        doc_.phase = aux::kPaying;
        out->fields = {FormatAmount(rest)};
    }
    out->changed = true;
}

// Reads doc_, so it must run before doc_ is reset. Credit documents (Dnfh) add up in dayNc_, apart
// from the sales in day_, and leave the totals by rate alone.
void Controller::AddTotalsToDay() {
    Totals& t = (doc_.kind == DocKind::Dnfh) ? dayNc_ : day_;
    t.sales += doc_.totals.sales;
    t.iva += doc_.totals.iva;
    t.internal += doc_.totals.internal;
    t.perceptions += doc_.totals.perceptions;
    t.ivaNonReg += doc_.totals.ivaNonReg;
    if (doc_.kind == DocKind::Fiscal) {
        for (const auto& [rate, v] : doc_.byRate) {
            dayByRate_[rate].first += v.first;
            dayByRate_[rate].second += v.second;
        }
    }
}

// Expects an open fiscal document and does not check for one. With autoPay an unpaid balance is
// printed and counted as paid. Number, title and totals are all taken from doc_, so its reset
// comes after them.
void Controller::CloseFiscal(Outcome* out, bool autoPay) {
    if (autoPay && !doc_.settled && doc_.totals.sales > doc_.paid) {
        int64_t rest = doc_.totals.sales - doc_.paid;
        out->paper.push_back(Line40(balanceText_, FormatAmount(rest)));
        doc_.paid += rest;
    }
    out->paper.push_back(Line40("TOTAL", FormatAmount(doc_.totals.sales)));
    out->paper.push_back(Line40("  IVA incluido", FormatAmount(doc_.totals.iva)));
    bool a = doc_.type == 'A' || doc_.type == 'a' || doc_.type == 'D';
    // Takes the number that OpenFiscal printed at the top.
    long number = a ? ++lastA_ : ++lastBC_;
    lastDocNumber_ = number;
    lastDocTitle_ = std::string("DOCUMENTO FISCAL ") + doc_.type;
    copyNumber_ = 0;
    ++dfCount_;
    AddTotalsToDay();
    PrintTrailer(out);
    doc_ = Doc();
    out->fields = {Num(number, 8)};
    out->changed = true;
}

// Drops the open document, whatever its kind, without adding its totals to the day. It ends the
// paper itself instead of calling PrintTrailer, and previousCancelled_ stays set until the next
// OpenFiscal.
void Controller::CancelDocument(Outcome* out) {
    out->paper.push_back(Line40("*** CANCELADO ***", ""));
    if (doc_.kind == DocKind::Fiscal) {
        // A cancelled fiscal document still uses up its number, already printed in its header, so
        // the next one does not repeat it.
        bool a = doc_.type == 'A' || doc_.type == 'a' || doc_.type == 'D';
        (a ? lastA_ : lastBC_)++;
        ++cancelled_;
    }
    out->paper.push_back(Rule('='));
    out->paper.push_back("");
    doc_ = Doc();
    customer_ = false;
    previousCancelled_ = true;
    out->changed = true;
}

// Opens, writes and closes documents that take no number and add nothing to the day's totals;
// closing one only raises dnfCount_.
void Controller::NonFiscal(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    switch (code) {
    case op::kOpenNonFiscalSlip:
    case op::kOpenNonFiscal:
        if (!FiscalReady(out)) return;
        if (doc_.kind != DocKind::None) return Fail(out, kFiscalBadState);
        doc_ = Doc();
        doc_.kind = DocKind::NonFiscal;
        // The two opening commands differ only in the station kept here.
        doc_.station = code == op::kOpenNonFiscalSlip ? 'S' : 'T';
        out->paper.push_back(Rule('='));
        out->paper.push_back(Line40("", Now("%d/%m/%y %H:%M:%S")));
        out->paper.push_back(Line40("DOCUMENTO NO FISCAL", ""));
        out->changed = true;
        return;
    case op::kNonFiscalText:
        if (doc_.kind == DocKind::NonFiscal) {
            out->paper.push_back(Cut(f[0], kColumns));
        } else if (CreditOpen()) {
            // The same text command also serves an open credit document, where it moves the phase
            // on too.
            out->paper.push_back(Cut(f[0], kColumns));
            doc_.phase = aux::kCreditText;
        } else {
            out->fiscal = kFiscalBadState;
        }
        return;
    case op::kCloseNonFiscal:
        if (doc_.kind != DocKind::NonFiscal) return Fail(out, kFiscalBadState);
        out->paper.push_back(Line40("", "NO VALIDO COMO FACTURA"));
        out->paper.push_back(Rule('='));
        out->paper.push_back("");
        ++dnfCount_;
        doc_ = Doc();
        out->changed = true;
        return;
    }
}

}  // namespace sim
