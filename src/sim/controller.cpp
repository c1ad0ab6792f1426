// The fiscal model's front: which commands each family knows and how many fields they take and
// give, the status words, and the dispatch of a command to the part of the model that runs it
// (documents.cpp, dnfh.cpp, closings.cpp, settings.cpp; the state file in state_file.cpp).
#include "sim/controller.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/baud.h"
#include "util/os.h"

namespace sim {

namespace {

// Turns one command text into one answer. Execute finds the code's row in the table, splits the
// text into fields, and passes them to Command, which picks the handler by code. A handler refuses
// by leaving error bits in the outcome's fiscal word; zero there means success. Execute then cuts
// or pads the result fields to the count in the table and adds the state bits. The status words
// are worked out afresh from the open document and the controller's flags each time, so no handler
// has to keep them up to date.
constexpr int kUnknown = -1;

// What a family expects of a command.
struct Shape {
    // A minimum: Execute lets a command with more fields through, and the handlers ignore the
    // surplus or deal with it themselves.
    int fields;      // fields the command needs; kUnknown: the family does not know the code
    int answer = 0;  // result fields of a successful answer
};

// One row of the table. Execute refuses a code without a row as unknown before Command sees it, so
// a new command needs a row as well as a case.
struct CodeInfo {
    uint8_t code;
    Shape first, second;  // in the first and in the second family
};

// Every command code, with the fields it needs and the result fields of its successful answer in
// each family ({kUnknown} where the family does not know it). The first family's "829" answers
// "*" with one field, "MX7/830" with three.
const CodeInfo kCodes[] = {
    {op::kStatus, {0, 3}, {0, 7}},
    {op::kOpenFiscal, {2, 0}, {2, 1}},
    {op::kFiscalText, {2, 0}, {2, 0}},
    {op::kItem, {8, 0}, {8, 0}},
    {op::kGeneralDiscount, {5, 0}, {5, 0}},
    {op::kLastItemOperation, {5, 0}, {5, 0}},
    {op::kReturnSurcharge, {8, 0}, {8, 0}},
    {op::kPerceptions, {3, 0}, {3, 0}},
    {op::kNonRegisteredIva, {1, 0}, {1, 0}},
    {op::kSubtotal, {3, 5}, {3, 5}},
    {op::kPayment, {4, 1}, {4, 1}},
    {op::kCloseFiscal, {0, 1}, {0, 1}},
    {op::kOpenNonFiscal, {0, 0}, {0, 0}},
    {op::kNonFiscalText, {2, 0}, {2, 0}},
    {op::kCloseNonFiscal, {0, 0}, {0, 0}},
    {op::kDailyClose, {1, 11}, {1, 21}},
    {op::kReportByDates, {3, 0}, {3, 0}},
    {op::kReportByClosings, {3, 0}, {3, 0}},
    {op::kReadClosing, {2, 7}, {2, 17}},
    {op::kHistoryCapacity, {0, 2}, {0, 2}},
    {op::kPharmacyDocument, {1, 0}, {kUnknown}},
    {op::kDeliveryDocument, {1, 0}, {kUnknown}},
    {op::kOpenNonFiscalSlip, {0, 0}, {0, 0}},
    {op::kCustomerData, {4, 0}, {5, 0}},
    {op::kSetHeaderLine, {2, 0}, {2, 0}},
    {op::kGetHeaderLine, {1, 1}, {1, 1}},
    {op::kSetDateTime, {2, 0}, {2, 0}},
    {op::kGetDateTime, {0, 2}, {0, 2}},
    {op::kSetIvaResponsibility, {1, 0}, {1, 0}},
    {op::kConfigBlock, {7, 0}, {7, 0}},
    {op::kConfigOne, {2, 0}, {2, 0}},
    {op::kBarcode, {4, 0}, {4, 0}},
    {op::kGetConfig, {0, 7}, {0, 7}},
    {op::kWorkingMemory, {0, 8}, {0, 18}},
    {op::kFirstIvaRecord, {0, 6}, {0, 6}},
    {op::kNextIvaRecord, {0, 6}, {0, 6}},
    {op::kVoucherData1, {7, 0}, {kUnknown}},
    {op::kVoucherData2, {9, 0}, {kUnknown}},
    {op::kPrintVoucher, {1, 0}, {kUnknown}},
    {op::kOpenDrawer, {0, 0}, {kUnknown}},
    {op::kDisplayMessage, {0, 0}, {kUnknown}},
    {op::kFeedReceipt, {1, 0}, {kUnknown}},
    {op::kFeedJournal, {1, 0}, {kUnknown}},
    {op::kFeedBoth, {1, 0}, {kUnknown}},
    {op::kCutPaper, {0, 0}, {kUnknown}},
    {op::kFormatMemory, {0, 0}, {kUnknown}},
    {op::kInitialise, {8, 0}, {8, 0}},
    {op::kGetInitData, {0, 8}, {0, 8}},
    {op::kSetSpeed, {1, 0}, {1, 0}},
    {op::kPrinterStatus, {0, 0}, {0, 0}},
    {op::kDecommission, {0, 0}, {0, 0}},
    {op::kOpenDnfh, {kUnknown}, {3, 1}},
    {op::kRemitoItem, {kUnknown}, {3, 0}},
    {op::kAccountItem, {kUnknown}, {6, 0}},
    {op::kQuotationItem, {kUnknown}, {2, 0}},
    {op::kCloseDnfh, {kUnknown}, {0, 1}},
    {op::kSetLogo, {kUnknown}, {2, 0}},
    {op::kResetLogo, {kUnknown}, {0, 0}},
    {op::kSetFantasyLine, {kUnknown}, {2, 0}},
    {op::kSetRemitLine, {kUnknown}, {2, 0}},
    {op::kConfigFull, {kUnknown}, {13, 0}},
    {op::kGetFantasyLine, {kUnknown}, {1, 1}},
    {op::kGetRemitLine, {kUnknown}, {1, 1}},
    {op::kGetConfigFull, {kUnknown}, {0, 11}},
    {op::kReceiptText, {kUnknown}, {1, 0}},
    {op::kCancelAll, {kUnknown}, {0, 0}},
    {op::kCopyDocument, {kUnknown}, {0, 1}},
    {op::kVersion, {kUnknown}, {0, 1}},
};

// The shape of a command in a family, or nullptr when the family does not know it.
const Shape* Find(bool vexo, uint8_t code) {
    // The first row with the code decides, even when it says the family does not know it, so a
    // code must have one row only. The pointer returned stays valid because the table is static.
    for (const auto& c : kCodes) {
        if (c.code != code) continue;
        const Shape& shape = vexo ? c.second : c.first;
        return shape.fields == kUnknown ? nullptr : &shape;
    }
    return nullptr;
}

}  // namespace

// The member initialisers describe a machine already formatted and initialised; factoryFresh takes
// that back. A fresh first-family machine then reports auxiliary state 0x00, a fresh second-family
// one 0x01, since the latter has no format command to get past 0x00.
Controller::Controller(Family family, bool factoryFresh)
    : family_(family), vexo_(family == Family::LK50 || family == Family::N740) {
    if (factoryFresh) {
        formatted_ = vexo_;  // the second family formats its memory when it initialises it
        initialised_ = false;
    }
    header_[0] = name_;
    header_[1] = "Av. Siempreviva 742 - Ciudad";
    header_[kTrailerFirst] = "Gracias por su compra";
}

bool Controller::Knows(uint8_t code) const {
    return Find(vexo_, code) != nullptr;
}

// Zero also stands for a code the family does not know, so Knows has to be asked first, as Execute
// does.
int Controller::FieldsRequired(uint8_t code) const {
    const Shape* c = Find(vexo_, code);
    return c ? c->fields : 0;
}

std::string Controller::Now(const char* format) const {
    // The controller's clock is the host's plus an offset, so the model can run at another date
    // without touching the host.
    time_t t = time(nullptr) + clockOffset_;
    struct tm tmv;
    os::LocalTime(t, &tmv);
    // The expanded text and its terminating null must fit in these 32 bytes; when they do not,
    // strftime leaves the contents undefined.
    char b[32];
    strftime(b, sizeof b, format, &tmv);
    return b;
}

// Follows ivaResp_ at the moment of the call, and serves both the document state and the title of
// a credit note, so the two agree while that setting stands.
char Controller::LetterBC() const {
    return (ivaResp_ == 'M' || ivaResp_ == 'E') ? 'C' : 'B';
}

bool Controller::CreditOpen() const {
    // strchr also finds the terminating null, so a zero type would match. The test of the kind
    // comes first, and kOpenDnfh takes the type from its own table, where no letter is zero.
    return doc_.kind == DocKind::Dnfh && std::strchr("RSx", doc_.type);
}

// Documents that do not take sales set the station bit alone. Initialised with an invoice open at
// station T gives 0x0200 + 0x1000 + 0x2000 = 0x3200; with a remito open on the slip, 0x0200 +
// 0x4000 = 0x4200.
uint16_t Controller::StateBits() const {
    uint16_t s = initialised_ ? kFiscalInitialised : 0;
    if (doc_.kind != DocKind::None) {
        if (doc_.kind == DocKind::Fiscal || CreditOpen()) s |= kFiscalDocumentOpen;
        s |= doc_.station == 'S' ? kFiscalOpenOnSlip : kFiscalOpenOnTicket;
    }
    return s;
}

uint16_t Controller::AuxStatus() const {
    uint8_t low;
    // The order is a priority: each factory condition hides those after it, and any of them hides
    // an open document.
    if (!formatted_)
        low = aux::kUnformatted;
    else if (!initialised_)
        low = aux::kUninitialised;
    else if (decommissioned_)
        low = aux::kDecommissioned;
    else if (doc_.kind == DocKind::None)
        low = aux::kNoDocument;
    else if (doc_.kind == DocKind::NonFiscal)
        low = aux::kNonFiscalOpen;
    else
        low = doc_.phase;
    // The first family has no values above 0x09, so a later step such as kReturnSurcharge (0x0B)
    // is reported as 0x03, sale allowed.
    if (!vexo_ && low > aux::kDecommissioned) low = aux::kFiscalOpen;
    // These flags lie above the low byte and combine freely with it: no document open and a
    // customer stored gives 0x2002.
    uint16_t high = 0;
    if (barcode_) high |= aux::kBarcodeStored;
    if (customer_) high |= aux::kCustomerStored;
    return high | low;
}

uint16_t Controller::DocState() const {
    using namespace docstate;
    // With no document open the high byte is zero and the low bit tells whether the previous one
    // was cancelled; with one open only the high byte is used.
    if (doc_.kind == DocKind::None) return previousCancelled_ ? kPreviousCancelled : 0;
    uint8_t kind = kNone;
    // The letters for B documents cover C as well: type B is reported as 0x0200 or, when LetterBC
    // gives C, as 0x0300. The A kinds do not depend on it.
    bool c = LetterBC() == 'C';
    if (doc_.kind == DocKind::NonFiscal) {
        kind = kNonFiscal;
    } else if (doc_.kind == DocKind::Fiscal) {
        switch (doc_.type) {
        case 'A': kind = kInvoiceA; break;
        case 'B': kind = c ? kInvoiceC : kInvoiceB; break;
        case 'a': kind = kReceiptA; break;
        case 'b': kind = c ? kReceiptC : kReceiptB; break;
        case 'D': kind = kDebitA; break;
        case 'E': kind = c ? kDebitC : kDebitB; break;
        default: kind = kInvoiceB; break;
        }
    } else {
        switch (doc_.type) {
        case 'R': kind = kCreditA; break;
        case 'S': kind = c ? kCreditC : kCreditB; break;
        case 'r': kind = kRemito; break;
        case 'x': kind = kReceiptX; break;
        case 's': kind = kExitOrder; break;
        case 't': kind = kAccount; break;
        case 'U': kind = kRoomCharge; break;
        case 'u': kind = kQuotation; break;
        }
    }
    return static_cast<uint16_t>(kind << 8);
}

void Controller::Execute(const std::string& text, Outcome* out) {
    *out = Outcome();
    uint8_t code = text.empty() ? uint8_t{op::kDisplayMessage} : static_cast<uint8_t>(text[0]);
    out->code = code;
    uint16_t error = 0;
    // An empty text has no code byte, so code 0x00 is assumed above. That is accepted from the
    // first family only; in the second it is an unknown command.
    bool emptyOk = text.empty() && !vexo_;  // the first family's display message has no bytes
    if ((text.empty() && !emptyOk) || !Knows(code)) {
        error = kFiscalUnknownCommand;
    } else {
        std::vector<std::string> f;
        bool shapeOk = true;
        if (text.size() > 1) {
            // Anything after the code byte must begin with a separator. A code alone has no
            // fields, while a code and one separator has one empty field.
            if (static_cast<uint8_t>(text[1]) != kFS) {
                shapeOk = false;
            } else {
                std::string rest = text.substr(2);
                size_t start = 0;
                // Empty fields are kept, also at the end: "a", separator, separator gives "a" and
                // two empty fields, so positions never shift.
                for (;;) {
                    size_t p = rest.find(static_cast<char>(kFS), start);
                    f.push_back(
                        rest.substr(start, p == std::string::npos ? std::string::npos : p - start));
                    if (p == std::string::npos) break;
                    start = p + 1;
                }
            }
        }
        // This check is what lets the handlers index the fields up to the required count without
        // looking at the size.
        if (!shapeOk || static_cast<int>(f.size()) < FieldsRequired(code)) {
            error = kFiscalBadField;
        } else {
            Command(code, f, out);
            error = out->fiscal;
        }
    }
    // A refusal drops the result fields and the speed change only. Printed lines and the changed
    // flag stay as the handler left them, so a handler has to refuse before it prints or alters
    // anything.
    if (error) {
        out->fields.clear();
        out->newSpeed = 0;
    } else {
        // A successful answer carries exactly the fields its family gives it.
        const Shape* c = Find(vexo_, code);
        size_t want = c ? static_cast<size_t>(c->answer) : 0;
        // The table holds one row for the whole first family, with the three status fields of the
        // other model; this one answers with a single field.
        if (code == op::kStatus && family_ == Family::F829) want = 1;
        out->fields.resize(want, "0");
    }
    // The state is read after the command has run, so the answer to an opening already shows the
    // document open. A bad field on an initialised machine with nothing open gives 0x0010 + 0x0200
    // + 0x8000 = 0x8210.
    uint16_t fiscal = static_cast<uint16_t>(error | StateBits());
    if (fiscal & kFiscalErrorBits) fiscal |= kFiscalAnyError;
    out->fiscal = fiscal;
}

// Does not look the code up, so even an unknown one comes back as a bad field. The model's state
// is only read.
void Controller::Refuse(const std::string& text, Outcome* out) {
    *out = Outcome();
    out->code = text.empty() ? uint8_t{op::kDisplayMessage} : static_cast<uint8_t>(text[0]);
    out->fiscal = static_cast<uint16_t>(kFiscalBadField | StateBits() | kFiscalAnyError);
}

// Sets the error itself, so a caller has only to return when this is false.
bool Controller::FiscalReady(Outcome* out) {
    if (!initialised_ || decommissioned_) {
        out->fiscal = kFiscalBadState;
        return false;
    }
    return true;
}

// Relies on Execute having checked the code and the number of fields; each handler checks the
// values and the state.
void Controller::Command(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    using namespace op;
    switch (code) {
    case kStatus: return Status(out);
    case kVersion: out->fields = {FamilyModelText(family_)}; return;
    case kPrinterStatus: return;  // the printer status word says it all
    case kSetSpeed: {
        std::string speed = Trim(f[0]);
        // The number counts only if the text is all digits, which is tested first below.
        long bps = std::atol(speed.c_str());
        if (!AllDigits(speed) || !baud::IsControllerSpeed(bps)) return Fail(out, kFiscalBadField);
        // Only noted here: the answer still goes out at the old speed, and the switch follows it.
        out->newSpeed = bps;
        return;
    }
    case kOpenFiscal: return OpenFiscal(f, out);
    case kFiscalText:
    case kItem:
    case kGeneralDiscount:
    case kLastItemOperation:
    case kReturnSurcharge:
    case kPerceptions:
    case kNonRegisteredIva:
    case kSubtotal: return SaleCommand(code, f, out);
    case kPayment: return Payment(f, out);
    case kCloseFiscal:
        // The kind is checked before the call, so a non-fiscal document cannot be closed by this
        // command.
        if (doc_.kind != DocKind::Fiscal) return Fail(out, kFiscalBadState);
        return CloseFiscal(out, true);
    case kOpenNonFiscalSlip:
    case kOpenNonFiscal:
    case kNonFiscalText:
    case kCloseNonFiscal: return NonFiscal(code, f, out);
    case kDailyClose:
    case kReportByDates:
    case kReportByClosings:
    case kReadClosing:
    case kHistoryCapacity:
    case kWorkingMemory:
    case kFirstIvaRecord:
    case kNextIvaRecord: return Reports(code, f, out);
    case kOpenDnfh:
    case kCloseDnfh:
    case kRemitoItem:
    case kAccountItem:
    case kQuotationItem:
    case kCancelAll:
    case kCopyDocument: return Dnfh(code, f, out);
    case kFormatMemory:
    case kInitialise:
    case kDecommission:
    case kGetInitData: return Factory(code, f, out);
    case kPharmacyDocument:
    case kDeliveryDocument:
    case kVoucherData1:
    case kVoucherData2:
    case kPrintVoucher:
    case kOpenDrawer:
    case kDisplayMessage:
    case kFeedReceipt:
    case kFeedJournal:
    case kFeedBoth:
    case kCutPaper: return FirstFamilyPrintouts(code, f, out);
    // Known codes not listed above end here: header and other fixed lines, clock, configuration,
    // logo, customer and barcode.
    default: return Settings(code, f, out);
    }
}

// Each shorter answer is the beginning of the longer ones, so the B/C number comes first for every
// family. The counts must match the table, or Execute cuts or pads them.
void Controller::Status(Outcome* out) {
    if (vexo_) {
        out->fields = {Num(lastBC_, 8),   Hex4(AuxStatus()), Num(lastA_, 8),     Hex4(DocState()),
                       Num(lastNcBC_, 8), Num(lastNcA_, 8),  Num(lastRemito_, 8)};
    } else if (family_ == Family::F829) {
        out->fields = {Num(lastBC_, 8)};
    } else {
        out->fields = {Num(lastBC_, 8), Hex4(AuxStatus()), Num(lastA_, 8)};
    }
}

// ---- Families ----

bool ParseFamily(const std::string& name, Family* out) {
    std::string n;
    // tolower needs a value in the range of unsigned char, hence the cast. Case is ignored, so
    // "LK50" and "lk50" are the same; an unknown name leaves *out untouched.
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "829")
        *out = Family::F829;
    else if (n == "mx7")
        *out = Family::MX7;
    else if (n == "lk50")
        *out = Family::LK50;
    else if (n == "n740")
        *out = Family::N740;
    else
        return false;
    return true;
}

// Gives the spelling ParseFamily accepts, so a name can be turned back into its family. Keep the
// two in step.
const char* FamilyName(Family f) {
    switch (f) {
    case Family::F829: return "829";
    case Family::MX7: return "mx7";
    case Family::LK50: return "lk50";
    case Family::N740: return "n740";
    }
    return "?";
}

// The text the version command answers with, not a name ParseFamily takes for every family:
// "MX7/830" is not accepted there.
const char* FamilyModelText(Family f) {
    switch (f) {
    case Family::F829: return "829";
    case Family::MX7: return "MX7/830";
    case Family::LK50: return "QTR/LK-50V";
    case Family::N740: return "QTR/N-740V";
    }
    return "?";
}

}  // namespace sim
