// The day and its history: daily closings Z and X, the working memory, the IVA records, and the
// reports over the closings kept in the fiscal memory.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "sim/controller.h"

namespace sim {

// Answers the closing and report commands from the running day totals and from the list of past Z
// closings. Reports checks the fields of a command and selects the work; DailyClose takes a
// snapshot through Today, prints it, fills the reply and, for a Z, appends the snapshot to
// history_ and starts a new day. Reading one closing and the range reports work on history_ alone,
// so an X never appears in them. ClosingFields writes the common tail of the replies, five fields
// in the short form and fifteen in the full one, and their order is what the host relies on.
void Controller::ClosingFields(const ClosingRecord& r, bool full, bool withCounts,
                               Outcome* out) const {
    auto& v = out->fields;
    (void)withCounts;
    v.push_back(Num(r.lastBC, 8));
    v.push_back(Num(r.lastA, 8));
    v.push_back(FormatAmount(r.df.sales));
    v.push_back(FormatAmount(r.df.iva));
    v.push_back(FormatAmount(r.df.internal));
    if (!full) return;
    v.push_back(FormatAmount(r.df.perceptions));
    v.push_back(FormatAmount(r.df.ivaNonReg));
    v.push_back(Num(r.lastNcBC, 8));
    v.push_back(Num(r.lastNcA, 8));
    v.push_back(FormatAmount(r.nc.sales));
    v.push_back(FormatAmount(r.nc.iva));
    v.push_back(FormatAmount(r.nc.internal));
    v.push_back(FormatAmount(r.nc.perceptions));
    v.push_back(FormatAmount(r.nc.ivaNonReg));
    v.push_back(Num(r.lastRemito, 8));
}

// Leaves number and date for the caller to fill. The working memory reply needs neither, as
// ClosingFields does not read them.
ClosingRecord Controller::Today() const {
    ClosingRecord r;
    r.lastBC = lastBC_;
    r.lastA = lastA_;
    r.lastNcBC = lastNcBC_;
    r.lastNcA = lastNcA_;
    r.lastRemito = lastRemito_;
    r.df = day_;
    r.nc = dayNc_;
    return r;
}

// Z and X print and reply alike; the difference is what happens to the totals afterwards. The
// caller must have ruled out an open document.
void Controller::DailyClose(char kind, Outcome* out) {
    ClosingRecord r = Today();
    // The two kinds count separately: after Z 12 and X 40 the next Z is 13, and X stays at 40.
    r.number = kind == 'Z' ? zNumber_ + 1 : xNumber_ + 1;
    // Year, month, day in digits: the form in which Reports later compares dates as strings.
    r.date = Now("%y%m%d");
    out->paper.push_back(Rule('='));
    for (int i = 0; i < kTrailerFirst; ++i)
        if (!header_[i].empty()) out->paper.push_back(Cut(header_[i], kColumns));
    out->paper.push_back(Line40("C.U.I.T. Nro.: " + cuit_, ""));
    out->paper.push_back(
        Line40(kind == 'Z' ? "CIERRE DIARIO Z" : "INFORME DIARIO X", "Nro. " + Num(r.number, 4)));
    out->paper.push_back(Line40("Fecha " + Now("%d/%m/%y"), "Hora " + Now("%H:%M:%S")));
    out->paper.push_back(Rule('-'));
    out->paper.push_back(Line40("Doc. fiscales emitidos", std::to_string(dfCount_)));
    out->paper.push_back(Line40("Doc. fiscales cancelados", std::to_string(cancelled_)));
    out->paper.push_back(Line40("Doc. no fiscales", std::to_string(dnfCount_)));
    out->paper.push_back(Line40("Doc. no fiscales homologados", std::to_string(dnfhCount_)));
    out->paper.push_back(Line40("Ultimo B/C", Num(lastBC_, 8)));
    out->paper.push_back(Line40("Ultimo A", Num(lastA_, 8)));
    out->paper.push_back(Line40("Ventas", FormatAmount(day_.sales)));
    out->paper.push_back(Line40("IVA", FormatAmount(day_.iva)));
    out->paper.push_back(Line40("Impuestos internos", FormatAmount(day_.internal)));
    out->paper.push_back(Line40("Percepciones", FormatAmount(day_.perceptions)));
    out->paper.push_back(Line40("IVA no inscripto", FormatAmount(day_.ivaNonReg)));
    if (vexo_) {
        out->paper.push_back(Line40("Notas de credito", FormatAmount(dayNc_.sales)));
        out->paper.push_back(Line40("IVA notas de credito", FormatAmount(dayNc_.iva)));
    }
    out->paper.push_back(Rule('='));
    out->paper.push_back("");
    auto& v = out->fields;
    // Six fields come first and ClosingFields appends the rest, so the reply has 11 fields, or 21
    // when vexo_ is set.
    v = {Num(r.number, 4),          std::to_string(cancelled_), std::to_string(dnfhCount_),
         std::to_string(dnfCount_), std::to_string(dfCount_),   "0"};
    ClosingFields(r, vexo_, true, out);
    if (kind == 'Z') {
        zNumber_ = r.number;
        // The snapshot was taken before the reset below, so the history keeps the day's full
        // totals.
        history_.push_back(r);
        // Only amounts and counters start again. The last document numbers (lastBC_, lastA_ and
        // the others) are left alone, so numbering runs on across closings.
        day_ = Totals();
        dayNc_ = Totals();
        dayByRate_.clear();
        cancelled_ = dnfhCount_ = dnfCount_ = dfCount_ = 0;
        out->busyExtraMs = 1;  // the closing writes the fiscal memory
    } else {
        xNumber_ = r.number;
    }
    // Set for an X too, because its number has advanced.
    out->changed = true;
}

// The caller must supply as many fields as the command indexes: one for a daily closing, two for
// reading a closing, three for the range reports. The size of f is not checked here.
void Controller::Reports(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    switch (code) {
    case op::kDailyClose: {
        std::string kind = Trim(f[0]);
        // The field is checked before the state, so a wrong letter is reported as a bad field even
        // while a document is open.
        if (!OneOf(kind, "ZX")) return Fail(out, kFiscalBadField);
        if (!FiscalReady(out)) return;
        if (doc_.kind != DocKind::None) return Fail(out, kFiscalBadState);
        return DailyClose(kind[0], out);
    }
    case op::kHistoryCapacity: out->fields = {"2000", std::to_string(history_.size())}; return;
    case op::kWorkingMemory: {
        auto& v = out->fields;
        // Three counters, then the short or full tail: 8 or 18 fields. Nothing is reset, so the
        // command can be repeated during the day.
        v = {std::to_string(cancelled_), std::to_string(dnfCount_), std::to_string(dfCount_)};
        ClosingFields(Today(), vexo_, false, out);
        return;
    }
    case op::kFirstIvaRecord:
    case op::kNextIvaRecord: {
        // The first-record command only rewinds the cursor and then shares the code of the
        // next-record one. ivaRecord_ lasts between commands, so a host asks for the first and
        // repeats next until it is refused.
        if (code == op::kFirstIvaRecord) ivaRecord_ = 0;
        // After the last record the controller refuses the next one.
        if (ivaRecord_ >= static_cast<int>(dayByRate_.size())) return Fail(out, kFiscalBadState);
        auto it = dayByRate_.begin();
        std::advance(it, ivaRecord_);
        ++ivaRecord_;
        char rate[16];
        // The key is the rate in hundredths of a percent: 2100 prints as 21.00 and 1050 as 10.50.
        std::snprintf(rate, sizeof rate, "%d.%02d", it->first / 100, it->first % 100);
        // The cursor has already moved on, so the record number in the reply counts from 1.
        out->fields = {std::to_string(ivaRecord_),
                       rate,
                       FormatAmount(it->second.second),
                       FormatAmount(0),
                       FormatAmount(0),
                       FormatAmount(it->second.first)};
        return;
    }
    case op::kReadClosing: {
        std::string key = Trim(f[0]), q = Trim(f[1]);
        // "Z" looks up by closing number and "T" by date, so the key must be a valid date only for
        // "T".
        if (!OneOf(q, "TZ") || !AllDigits(key) || (q == "T" && !ValidDate(key)))
            return Fail(out, kFiscalBadField);
        const ClosingRecord* found = nullptr;
        // The search runs from the oldest closing and stops at the first match: of two closings on
        // one date the earlier is returned. Numbers are compared as integers, so "0012" finds
        // closing 12.
        for (const auto& r : history_) {
            if ((q == "Z" && r.number == std::atoi(key.c_str())) || (q == "T" && r.date == key)) {
                found = &r;
                break;
            }
        }
        if (!found) return Fail(out, kFiscalBadField);
        out->fields = {found->date, Num(found->number, 4)};
        ClosingFields(*found, vexo_, false, out);
        return;
    }
    // Any code without a case of its own lands here and is treated as a range of closing numbers
    // unless it is kReportByDates.
    default: {  // reports by dates or by closing numbers, daily ("D") or global ("T")
        std::string from = Trim(f[0]), to = Trim(f[1]), q = Trim(f[2]);
        bool dates = code == op::kReportByDates;
        if (!OneOf(q, "DT") || !AllDigits(from) || !AllDigits(to) ||
            (dates && (!ValidDate(from) || !ValidDate(to)))) {
            out->fiscal = kFiscalBadField;
            return;
        }
        if (doc_.kind != DocKind::None) return Fail(out, kFiscalBadState);
        out->paper.push_back(Rule('='));
        out->paper.push_back(Line40(q == "D" ? "REPORTE DIARIO" : "REPORTE GLOBAL", ""));
        out->paper.push_back(Line40(dates ? "Desde " + from : "Desde Z " + from,
                                    dates ? "Hasta " + to : "Hasta Z " + to));
        Totals sum;
        int count = 0;
        for (const auto& r : history_) {
            // Both ends are included. Dates are yymmdd strings, whose order is date order within a
            // century: "240131" comes before "240201". A range that matches nothing still prints,
            // with a count of 0 and zero totals.
            bool in =
                dates ? (r.date >= from && r.date <= to)
                      : (r.number >= std::atoi(from.c_str()) && r.number <= std::atoi(to.c_str()));
            if (!in) continue;
            ++count;
            // Sums take the r.df amounts alone; the credit note totals in r.nc are not subtracted.
            sum.sales += r.df.sales;
            sum.iva += r.df.iva;
            // Only the daily form prints a line per closing; the global one goes straight to the
            // totals.
            if (q == "D")
                out->paper.push_back(
                    Line40("Z " + Num(r.number, 4) + " " + r.date, FormatAmount(r.df.sales)));
        }
        out->paper.push_back(Line40("Cierres", std::to_string(count)));
        out->paper.push_back(Line40("Ventas", FormatAmount(sum.sales)));
        out->paper.push_back(Line40("IVA", FormatAmount(sum.iva)));
        out->paper.push_back(Rule('='));
        out->paper.push_back("");
        return;
    }
    }
}

}  // namespace sim
