// Settings: header, trailer, fantasy and remito lines, customer data, bar code, configuration,
// clock, IVA responsibility, receipt text and logo; and the factory commands that format,
// initialise and decommission the fiscal memory.
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "sim/controller.h"

namespace sim {

// Each case works in the same order: trim and validate the fields, then refuse if a document is
// open where that matters, then assign. A refused command therefore leaves the settings as they
// were, and a bad field is reported ahead of a bad state. Fields are read by index, so f must hold
// as many as the command uses, up to f[12] for the full configuration.
void Controller::Settings(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    auto badField = [&] { out->fiscal = kFiscalBadField; };
    bool open = doc_.kind != DocKind::None;
    // Turns a line number into 1..max, with 0 standing for anything unusable: letters, a sign,
    // zero or a number past max. Callers must test for 0 before they index with n - 1.
    auto lineNo = [&](const std::string& s, int max) {
        std::string t = Trim(s);
        if (!AllDigits(t)) return 0;
        int n = std::atoi(t.c_str());
        return n >= 1 && n <= max ? n : 0;
    };
    switch (code) {
    case op::kSetHeaderLine:
    case op::kSetFantasyLine:
    case op::kSetRemitLine: {
        int max = code == op::kSetHeaderLine ? kHeaderLines : kShortLines;
        int n = lineNo(f[0], max);
        if (!n) return badField();
        if (open) return Fail(out, kFiscalBadState);
        std::string* target = code == op::kSetHeaderLine    ? header_
                              : code == op::kSetFantasyLine ? fantasy_
                                                            : remitLines_;
        target[n - 1] = Cut(f[1], kColumns);
        out->changed = true;
        return;
    }
    case op::kGetHeaderLine:
    case op::kGetFantasyLine:
    case op::kGetRemitLine: {
        // Reading a line back has no document check, so it works in the middle of a sale.
        int max = code == op::kGetHeaderLine ? kHeaderLines : kShortLines;
        int n = lineNo(f[0], max);
        if (!n) return badField();
        const std::string* source = code == op::kGetHeaderLine    ? header_
                                    : code == op::kGetFantasyLine ? fantasy_
                                                                  : remitLines_;
        out->fields = {source[n - 1]};
        return;
    }
    case op::kCustomerData: {
        std::string resp = Trim(f[2]);
        // With vexo_ a single blank is a valid document type, and trimming would turn it into an
        // empty string, so the field is taken as it came.
        std::string docType = vexo_ ? f[3] : Trim(f[3]);
        if (!OneOf(resp, vexo_ ? "INEBCMA" : "INEBCA") ||
            !OneOf(docType, vexo_ ? "C01234 " : "C01234") || Trim(f[0]).empty()) {
            return badField();
        }
        if (open) return Fail(out, kFiscalBadState);
        customer_ = true;
        customerName_ = Cut(Trim(f[0]), kColumns);
        customerDoc_ = Cut(Trim(f[1]), 20);
        customerResp_ = resp[0];
        customerDocType_ = docType[0];
        // The address field is read only with vexo_. Otherwise the stored address is emptied, so
        // none is left over from an earlier customer.
        customerAddress_ = vexo_ ? Cut(Trim(f[4]), kAddressColumns) : "";
        return;
    }
    case op::kBarcode: {
        std::string type = Trim(f[0]), code2 = Trim(f[1]), print = Trim(f[3]);
        if (!OneOf(type, "1234") || !AllDigits(code2) || !OneOf(print, "PG")) return badField();
        barcodeText_ = code2;
        // With P and a document open the code goes onto the paper at once. With G, or with no
        // document open, barcode_ is raised instead and the text waits in barcodeText_.
        if (print == "P" && doc_.kind != DocKind::None) {
            out->paper.push_back(Line40("", "||| " + code2 + " |||"));
        } else {
            barcode_ = true;
        }
        return;
    }
    case op::kConfigBlock:
    case op::kConfigFull: {
        // The full form leads with two fields of its own and adds five settings at the end.
        bool full = code == op::kConfigFull;
        // Shifts the seven shared settings. Copies, for example, come from f[3] in the short form
        // and f[5] in the full one, whose extra settings then start at f[9].
        size_t at = full ? 2 : 0;
        Decimal a, b, c;
        std::string copies = Trim(f[at + 3]);
        if (!ParseAmount(f[at], &a) || !ParseAmount(f[at + 1], &b) || !ParseAmount(f[at + 2], &c) ||
            !OneOf(copies, full ? "01234" : "123") || !OneOf(Trim(f[at + 6]), "FPN"))
            return badField();
        if (open) return Fail(out, kFiscalBadState);
        // Limits are kept as text rebuilt from the parsed amount, so a query returns one uniform
        // format however the host wrote the number.
        limitCF_ = FormatAmount(Hundredths(a));
        limitA_ = FormatAmount(Hundredths(b));
        pctNonReg_ = FormatAmount(Hundredths(c));
        copies_ = copies[0];
        // Any value but P counts as N here and in the other on/off settings, whereas copies and
        // cut are refused when out of range.
        printChange_ = Trim(f[at + 4]) == "P" ? 'P' : 'N';
        printLegends_ = Trim(f[at + 5]) == "P" ? 'P' : 'N';
        cut_ = Trim(f[at + 6])[0];
        if (full) {
            frame_ = Trim(f[9]) == "P" ? 'P' : 'N';
            reprint_ = Trim(f[10]) == "P" ? 'P' : 'N';
            balanceText_ = Cut(Trim(f[11]), 80);
            sound_ = Trim(f[12]) == "P" ? 'P' : 'N';
        }
        out->changed = true;
        return;
    }
    case op::kConfigOne: {
        std::string opt = Trim(f[0]), p = Trim(f[1]);
        // The option is one character. In ASCII the colon and semicolon follow 9, so they carry
        // the numbering on to a tenth and eleventh option.
        if (!OneOf(opt, vexo_ ? "456789:;" : "45678")) return badField();
        if (open) return Fail(out, kFiscalBadState);
        char flag = p == "P" ? 'P' : 'N';
        switch (opt[0]) {
        case '4': printChange_ = flag; break;
        case '5': printLegends_ = flag; break;
        case '6':
            // The inner refusals return from the whole method, so out->changed stays unset for
            // them.
            if (!OneOf(p, "FPN")) return badField();
            cut_ = p[0];
            break;
        case '7': frame_ = flag; break;
        case '8': reprint_ = flag; break;
        case '9':
            if (!OneOf(p, "01234")) return badField();
            copies_ = p[0];
            break;
        case ':': balanceText_ = Cut(p, 80); break;
        case ';': sound_ = flag; break;
        }
        out->changed = true;
        return;
    }
    // The seven values come in the order the short configuration command takes them, so answer
    // field 0 matches f[0] there but f[2] of the full form.
    case op::kGetConfig:
    case op::kGetConfigFull:
        // The full form adds four settings after those of the short one.
        out->fields = {limitCF_,
                       limitA_,
                       pctNonReg_,
                       std::string(1, copies_),
                       std::string(1, printChange_),
                       std::string(1, printLegends_),
                       std::string(1, cut_)};
        if (code == op::kGetConfigFull)
            out->fields.insert(out->fields.end(), {std::string(1, frame_), std::string(1, reprint_),
                                                   balanceText_, std::string(1, sound_)});
        return;
    case op::kSetDateTime: {
        std::string d = Trim(f[0]), t = Trim(f[1]);
        if (!ValidDate(d) || !ValidTime(t)) return badField();
        if (open) return Fail(out, kFiscalBadState);
        struct tm want {};
        // tm_year counts from 1900 and tm_mon from 0, so 240315 becomes 124, 2 and 15: 15 March
        // 2024.
        want.tm_year = 100 + std::atoi(d.substr(0, 2).c_str());
        want.tm_mon = std::atoi(d.substr(2, 2).c_str()) - 1;
        want.tm_mday = std::atoi(d.substr(4, 2).c_str());
        want.tm_hour = std::atoi(t.substr(0, 2).c_str());
        want.tm_min = std::atoi(t.substr(2, 2).c_str());
        want.tm_sec = std::atoi(t.substr(4, 2).c_str());
        // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would shift
        // summer times by an hour where it is in force.
        want.tm_isdst = -1;
        time_t w = mktime(&want);
        if (w == static_cast<time_t>(-1)) return badField();
        // Only the distance from the system clock is kept, so the set time goes on running.
        // Setting 12:05:00 when the system says 12:00:00 stores 300.
        clockOffset_ = static_cast<long>(w - time(nullptr));
        out->changed = true;
        return;
    }
    case op::kGetDateTime: out->fields = {Now("%y%m%d"), Now("%H%M%S")}; return;
    case op::kSetIvaResponsibility: {
        std::string r = Trim(f[0]);
        if (!OneOf(r, "INEMA")) return badField();
        if (open) return Fail(out, kFiscalBadState);
        ivaResp_ = r[0];
        out->changed = true;
        return;
    }
    // Accepted with no document open, when the text is just stored, or inside a fiscal document of
    // type a or b or a Dnfh one of type x, when it is also printed at once and moves the document
    // to its receipt text phase.
    case op::kReceiptText:
        if (open && !(doc_.kind == DocKind::Fiscal && (doc_.type == 'a' || doc_.type == 'b')) &&
            !(doc_.kind == DocKind::Dnfh && doc_.type == 'x')) {
            out->fiscal = kFiscalBadState;
            return;
        }
        receiptText_ = Cut(f[0], kReceiptTextColumns);
        if (open) {
            WrapLines(receiptText_, &out->paper);
            doc_.phase = doc_.kind == DocKind::Dnfh ? aux::kReceiptXText : aux::kReceiptText;
        }
        return;
    case op::kSetLogo: {
        std::string q = Trim(f[0]), data = Trim(f[1]);
        if (!OneOf(q, "ICF")) return badField();
        // The unsigned type matters: isxdigit is undefined for negative values, which a plain char
        // above 7Fh can give.
        for (unsigned char c : data)
            if (!std::isxdigit(c)) return badField();
        // Two hex digits make one byte, so an odd count is refused. Empty data passes.
        if (data.size() % 2) return badField();
        if (q == "I")
            logoState_ = 1;
        else if (logoState_ != 1)
            return Fail(out, kFiscalBadState);
        if (q == "F") logoState_ = 0;
        return;
    }
    case op::kResetLogo: logoState_ = 0; return;
    }
}

// The three life-cycle flags are only ever raised here, never lowered, so each step can succeed
// just once.
void Controller::Factory(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    switch (code) {
    case op::kFormatMemory:
        if (formatted_) return Fail(out, kFiscalBadState);
        formatted_ = true;
        out->changed = true;
        return;
    case op::kInitialise: {
        // The state is tested before the fields, the reverse of Settings, so a repeated
        // initialisation reports a bad state even if its fields are wrong too. With vexo_ no
        // earlier format command is needed.
        if (initialised_ || (!vexo_ && !formatted_)) return Fail(out, kFiscalBadState);
        std::string cuit = Trim(f[0]);
        if (cuit.size() != 11 || !AllDigits(cuit) || !ValidDate(Trim(f[3])) ||
            !ValidDate(Trim(f[5])) || !AllDigits(Trim(f[4])) || !OneOf(Trim(f[7]), "INEMA")) {
            out->fiscal = kFiscalBadField;
            return;
        }
        cuit_ = cuit;
        name_ = Cut(f[1], kColumns);
        register_ = Cut(Trim(f[2]), 20);
        initDate_ = Trim(f[3]);
        pos_ = Trim(f[4]);
        startDate_ = Trim(f[5]);
        grossIncome_ = Cut(f[6], 20);
        ivaResp_ = Trim(f[7])[0];
        // Raises formatted_ as well, so a format command sent after initialising is refused.
        formatted_ = initialised_ = true;
        out->changed = true;
        return;
    }
    case op::kDecommission:
        if (!initialised_ || decommissioned_ || doc_.kind != DocKind::None)
            return Fail(out, kFiscalBadState);
        decommissioned_ = true;
        out->paper.push_back(Line40("CONTROLADOR DADO DE BAJA", ""));
        out->changed = true;
        return;
    case op::kGetInitData:
        // Returns the eight values in the order the initialise command took them, f[0] to f[7]. No
        // state is required.
        out->fields = {cuit_, name_,      register_,    initDate_,
                       pos_,  startDate_, grossIncome_, std::string(1, ivaResp_)};
        return;
    }
}

}  // namespace sim
