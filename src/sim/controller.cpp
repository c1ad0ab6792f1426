#include "sim/controller.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace sim {

namespace {

constexpr char FSC = 0x1C;

struct CodeInfo {
    uint8_t code;
    int fields;       // fields the command needs
    int answer;       // result fields of a successful answer
};

// The first family's commands ("829" answers "*" with one field, "MX7/830" with three).
const CodeInfo kFirstFamily[] = {
    {0x2A, 0, 3},  {0x40, 2, 0},  {0x41, 2, 0},  {0x42, 8, 0},  {0x54, 5, 0},  {0x55, 5, 0},
    {0x6D, 8, 0},  {0x60, 3, 0},  {0x61, 1, 0},  {0x43, 3, 5},  {0x44, 4, 1},  {0x45, 0, 1},
    {0x48, 0, 0},  {0x49, 2, 0},  {0x4A, 0, 0},  {0x39, 1, 11}, {0x3A, 3, 0},  {0x3B, 3, 0},
    {0x3C, 2, 7},  {0x37, 0, 2},  {0x68, 1, 0},  {0x69, 1, 0},  {0x47, 0, 0},  {0x62, 4, 0},
    {0x5D, 2, 0},  {0x5E, 1, 1},  {0x58, 2, 0},  {0x59, 0, 2},  {0x63, 1, 0},  {0x65, 7, 0},
    {0x64, 2, 0},  {0x5A, 4, 0},  {0x66, 0, 7},  {0x67, 0, 8},  {0x70, 0, 6},  {0x71, 0, 6},
    {0x6A, 7, 0},  {0x6B, 9, 0},  {0x6C, 1, 0},  {0x7B, 0, 0},  {0x00, 0, 0},  {0x50, 1, 0},
    {0x51, 1, 0},  {0x52, 1, 0},  {0x4B, 0, 0},  {0x7A, 0, 0},  {0xB0, 8, 0},  {0x73, 0, 8},
    {0xA0, 1, 0},  {0xA1, 0, 0},  {0xB1, 0, 0},
};

// The second family's commands.
const CodeInfo kSecondFamily[] = {
    {0x2A, 0, 7},  {0x40, 2, 1},  {0x41, 2, 0},  {0x42, 8, 0},  {0x54, 5, 0},  {0x55, 5, 0},
    {0x6D, 8, 0},  {0x60, 3, 0},  {0x61, 1, 0},  {0x43, 3, 5},  {0x44, 4, 1},  {0x45, 0, 1},
    {0x48, 0, 0},  {0x47, 0, 0},  {0x49, 2, 0},  {0x4A, 0, 0},  {0x39, 1, 21}, {0x3A, 3, 0},
    {0x3B, 3, 0},  {0x3C, 2, 17}, {0x37, 0, 2},  {0x80, 3, 1},  {0x82, 3, 0},  {0x83, 6, 0},
    {0x84, 2, 0},  {0x81, 0, 1},  {0x90, 2, 0},  {0x91, 0, 0},  {0x62, 5, 0},  {0x5F, 2, 0},
    {0x5D, 2, 0},  {0x93, 2, 0},  {0x5A, 4, 0},  {0x65, 7, 0},  {0x95, 13, 0}, {0x64, 2, 0},
    {0x92, 1, 1},  {0x5E, 1, 1},  {0x94, 1, 1},  {0x66, 0, 7},  {0x96, 0, 11}, {0x58, 2, 0},
    {0x59, 0, 2},  {0x63, 1, 0},  {0x97, 1, 0},  {0x67, 0, 18}, {0x70, 0, 6},  {0x71, 0, 6},
    {0x98, 0, 0},  {0x99, 0, 1},  {0xA1, 0, 0},  {0xB0, 8, 0},  {0x73, 0, 8},  {0x7F, 0, 1},
    {0xA0, 1, 0},  {0xB1, 0, 0},
};

const CodeInfo* Find(bool vexo, uint8_t code) {
    if (vexo) {
        for (const auto& c : kSecondFamily)
            if (c.code == code) return &c;
    } else {
        for (const auto& c : kFirstFamily)
            if (c.code == code) return &c;
    }
    return nullptr;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

bool ValidDate(const std::string& s) {
    if (s.size() != 6 || !AllDigits(s)) return false;
    int m = std::atoi(s.substr(2, 2).c_str()), d = std::atoi(s.substr(4, 2).c_str());
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

bool ValidTime(const std::string& s) {
    if (s.size() != 6 || !AllDigits(s)) return false;
    return std::atoi(s.substr(0, 2).c_str()) < 24 && std::atoi(s.substr(2, 2).c_str()) < 60 &&
           std::atoi(s.substr(4, 2).c_str()) < 60;
}

int64_t Hundredths(double v) { return static_cast<int64_t>(std::llround(v * 100.0)); }

std::string Num(long n, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*ld", width, n);
    return b;
}

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

bool OneOf(const std::string& f, const char* set) {
    return f.size() == 1 && std::strchr(set, f[0]) != nullptr && f[0] != 0;
}

}  // namespace

std::string FormatAmount(int64_t h) {
    char b[40];
    int64_t a = h < 0 ? -h : h;
    std::snprintf(b, sizeof b, "%s%lld.%02lld", h < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return b;
}

bool ParseAmount(const std::string& text, double* value) {
    std::string s = Trim(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits = true;
        } else if (s[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    *value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(*value) && std::fabs(*value) < 1e11;
}

std::string Line40(const std::string& left, const std::string& right) {
    std::string l = Cut(left, 40), r = Cut(right, 40);
    if (l.size() + r.size() + 1 > 40) l = Cut(l, r.size() >= 39 ? 0 : 39 - r.size());
    return l + std::string(40 - l.size() - r.size(), ' ') + r;
}

Controller::Controller(Family family, bool factoryFresh)
    : family_(family), vexo_(family == Family::LK50 || family == Family::N740) {
    if (factoryFresh) {
        formatted_ = vexo_;   // the second family formats its memory when it initialises it
        initialised_ = false;
    }
    header_[0] = name_;
    header_[1] = "Av. Siempreviva 742 - Ciudad";
    header_[10] = "Gracias por su compra";
}

bool Controller::Knows(uint8_t code) const { return Find(vexo_, code) != nullptr; }

int Controller::FieldsRequired(uint8_t code) const {
    const CodeInfo* c = Find(vexo_, code);
    return c ? c->fields : 0;
}

std::string Controller::Now(const char* format) const {
    time_t t = time(nullptr) + clockOffset_;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char b[32];
    strftime(b, sizeof b, format, &tmv);
    return b;
}

char Controller::LetterBC() const { return (ivaResp_ == 'M' || ivaResp_ == 'E') ? 'C' : 'B'; }

uint16_t Controller::StateBits() const {
    uint16_t s = initialised_ ? kFiscalInitialised : 0;
    if (doc_.kind != DocKind::None) {
        if (doc_.kind == DocKind::Fiscal ||
            (doc_.kind == DocKind::Dnfh && std::strchr("RSx", doc_.type)))
            s |= kFiscalDocumentOpen;
        s |= doc_.station == 'S' ? kFiscalOpenOnSlip : kFiscalOpenOnTicket;
    }
    return s;
}

uint16_t Controller::AuxStatus() const {
    uint8_t low;
    if (!formatted_) low = 0x00;
    else if (!initialised_) low = 0x01;
    else if (decommissioned_) low = 0x09;
    else if (doc_.kind == DocKind::None) low = 0x02;
    else if (doc_.kind == DocKind::NonFiscal) low = 0x05;
    else low = doc_.phase;
    if (!vexo_ && low > 0x09) low = 0x03;
    uint16_t high = 0;
    if (barcode_) high |= 0x4000;
    if (customer_) high |= 0x2000;
    return high | low;
}

uint16_t Controller::DocState() const {
    if (doc_.kind == DocKind::None) return previousCancelled_ ? 0x0001 : 0x0000;
    uint8_t code = 0;
    char bc = LetterBC();
    if (doc_.kind == DocKind::NonFiscal) {
        code = 0x20;
    } else if (doc_.kind == DocKind::Fiscal) {
        switch (doc_.type) {
        case 'A': code = 0x01; break;
        case 'B': code = bc == 'C' ? 0x03 : 0x02; break;
        case 'a': code = 0x07; break;
        case 'b': code = bc == 'C' ? 0x09 : 0x08; break;
        case 'D': code = 0x04; break;
        case 'E': code = bc == 'C' ? 0x06 : 0x05; break;
        default: code = 0x02; break;
        }
    } else {
        switch (doc_.type) {
        case 'R': code = 0x40; break;
        case 'S': code = bc == 'C' ? 0x42 : 0x41; break;
        case 'r': code = 0x43; break;
        case 'x': code = 0x44; break;
        case 's': code = 0x45; break;
        case 't': code = 0x46; break;
        case 'U': code = 0x47; break;
        case 'u': code = 0x48; break;
        }
    }
    return static_cast<uint16_t>(code << 8);
}

void Controller::Execute(const std::string& text, Outcome* out) {
    *out = Outcome();
    uint8_t code = text.empty() ? 0x00 : static_cast<uint8_t>(text[0]);
    out->code = code;
    uint16_t error = 0;
    bool emptyOk = text.empty() && !vexo_;   // the first family's display message has no bytes
    if ((text.empty() && !emptyOk) || !Knows(code)) {
        error = kFiscalUnknownCommand;
    } else {
        std::vector<std::string> f;
        bool shapeOk = true;
        if (text.size() > 1) {
            if (text[1] != FSC) {
                shapeOk = false;
            } else {
                std::string rest = text.substr(2);
                size_t start = 0;
                for (;;) {
                    size_t p = rest.find(FSC, start);
                    f.push_back(rest.substr(start, p == std::string::npos ? std::string::npos : p - start));
                    if (p == std::string::npos) break;
                    start = p + 1;
                }
            }
        }
        if (!shapeOk || static_cast<int>(f.size()) < FieldsRequired(code)) {
            error = kFiscalBadField;
        } else {
            Command(code, f, out);
            error = out->fiscal;
        }
    }
    if (error) {
        out->fields.clear();
        out->newSpeed = 0;
    } else {
        // A successful answer carries exactly the fields its family gives it.
        const CodeInfo* c = Find(vexo_, code);
        size_t want = c ? static_cast<size_t>(c->answer) : 0;
        if (code == 0x2A && family_ == Family::F829) want = 1;
        out->fields.resize(want, "0");
    }
    uint16_t fiscal = static_cast<uint16_t>(error | StateBits());
    if (fiscal & 0x01FF) fiscal |= kFiscalAnyError;
    out->fiscal = fiscal;
}

bool Controller::FiscalReady(Outcome* out) {
    if (!initialised_ || decommissioned_) {
        out->fiscal = kFiscalBadState;
        return false;
    }
    return true;
}

void Controller::Command(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    auto bad = [&](uint16_t bits) { out->fiscal = bits; };
    switch (code) {
    case 0x2A: Status(out); return;
    case 0x7F: out->fields = {FamilyModelText(family_)}; return;
    case 0xA1: return;
    case 0xA0: {
        long s = std::atol(Trim(f[0]).c_str());
        static const long ok[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        bool valid = AllDigits(Trim(f[0]));
        bool found = false;
        for (long v : ok) found = found || v == s;
        if (!valid || !found) return bad(kFiscalBadField);
        out->newSpeed = s;
        return;
    }
    case 0x40: return OpenFiscal(f, out);
    case 0x41: case 0x42: case 0x54: case 0x55: case 0x6D: case 0x60: case 0x61: case 0x43:
        return SaleCommand(code, f, out);
    case 0x44: return Payment(f, out);
    case 0x45:
        if (doc_.kind != DocKind::Fiscal) return bad(kFiscalBadState);
        return CloseFiscal(out, true);
    case 0x47: case 0x48:
        if (!FiscalReady(out)) return;
        if (doc_.kind != DocKind::None) return bad(kFiscalBadState);
        doc_ = Doc();
        doc_.kind = DocKind::NonFiscal;
        doc_.station = code == 0x47 ? 'S' : 'T';
        out->paper.push_back(std::string(40, '='));
        out->paper.push_back(Line40("", Now("%d/%m/%y %H:%M:%S")));
        out->paper.push_back(Line40("DOCUMENTO NO FISCAL", ""));
        out->changed = true;
        return;
    case 0x49:
        if (doc_.kind == DocKind::NonFiscal) {
            out->paper.push_back(Cut(f[0], 40));
        } else if (doc_.kind == DocKind::Dnfh && std::strchr("RSx", doc_.type)) {
            out->paper.push_back(Cut(f[0], 40));
            doc_.phase = 0x11;
        } else {
            return bad(kFiscalBadState);
        }
        return;
    case 0x4A:
        if (doc_.kind != DocKind::NonFiscal) return bad(kFiscalBadState);
        out->paper.push_back(Line40("", "NO VALIDO COMO FACTURA"));
        out->paper.push_back(std::string(40, '='));
        out->paper.push_back("");
        ++dnfCount_;
        doc_ = Doc();
        out->changed = true;
        return;
    case 0x39:
        if (!OneOf(Trim(f[0]), "ZX")) return bad(kFiscalBadField);
        if (!FiscalReady(out)) return;
        if (doc_.kind != DocKind::None) return bad(kFiscalBadState);
        return DailyClose(Trim(f[0])[0], out);
    case 0x3A: case 0x3B: case 0x3C: case 0x37: case 0x67: case 0x70: case 0x71:
        return Reports(code, f, out);
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x98: case 0x99:
        return Dnfh(code, f, out);
    case 0x7A: case 0xB0: case 0xB1: case 0x73:
        return Factory(code, f, out);
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x7B: case 0x00:
    case 0x50: case 0x51: case 0x52: case 0x4B:
        return MiscFirstFamily(code, f, out);
    default:
        return Settings(code, f, out);
    }
}

void Controller::Status(Outcome* out) {
    if (vexo_) {
        out->fields = {Num(lastBC_, 8), Hex4(AuxStatus()), Num(lastA_, 8), Hex4(DocState()),
                       Num(lastNcBC_, 8), Num(lastNcA_, 8), Num(lastRemito_, 8)};
    } else if (family_ == Family::F829) {
        out->fields = {Num(lastBC_, 8)};
    } else {
        out->fields = {Num(lastBC_, 8), Hex4(AuxStatus()), Num(lastA_, 8)};
    }
}

void Controller::PrintHeader(const std::string& title, long number, Outcome* out) {
    out->paper.push_back(std::string(40, '='));
    for (int i = 0; i < 2; ++i)
        if (vexo_ && !fantasy_[i].empty()) out->paper.push_back(Line40(fantasy_[i], ""));
    for (int i = 0; i < 10; ++i)
        if (!header_[i].empty()) out->paper.push_back(Cut(header_[i], 40));
    out->paper.push_back(Line40("C.U.I.T. Nro.: " + cuit_, ""));
    out->paper.push_back(Line40("Ing. Brutos: " + Trim(grossIncome_), ""));
    static const char* const resp[] = {"IVA RESPONSABLE INSCRIPTO", "IVA RESPONSABLE NO INSCRIPTO",
                                       "IVA EXENTO", "RESPONSABLE MONOTRIBUTO", "NO RESPONSABLE"};
    const char* r = resp[0];
    switch (ivaResp_) {
    case 'N': r = resp[1]; break;
    case 'E': r = resp[2]; break;
    case 'M': r = resp[3]; break;
    case 'A': r = resp[4]; break;
    }
    out->paper.push_back(r);
    out->paper.push_back(std::string(40, '-'));
    if (customer_) {
        out->paper.push_back(Cut(customerName_, 40));
        out->paper.push_back(Line40("Doc.: " + customerDoc_, std::string("IVA: ") + customerResp_));
        out->paper.push_back(std::string(40, '-'));
    }
    out->paper.push_back(Line40(title, number ? "Nro. " + Num(number, 8) : ""));
    out->paper.push_back(Line40("Fecha " + Now("%d/%m/%y"), "Hora " + Now("%H:%M:%S")));
    out->paper.push_back(std::string(40, '-'));
}

void Controller::PrintTrailer(Outcome* out) {
    if (barcode_) {
        out->paper.push_back(Line40("", "||| " + barcodeText_ + " |||"));
        barcode_ = false;
    }
    for (int i = 10; i < 20; ++i)
        if (!header_[i].empty()) out->paper.push_back(Cut(header_[i], 40));
    out->paper.push_back(Line40("", "CF " + register_));
    out->paper.push_back(std::string(40, '='));
    out->paper.push_back("");
    customer_ = false;
}

void Controller::OpenFiscal(const std::vector<std::string>& f, Outcome* out) {
    if (!FiscalReady(out)) return;
    std::string type = Trim(f[0]), station = Trim(f[1]);
    if (!OneOf(type, vexo_ ? "ABabDE" : "TAB") || !OneOf(station, "TS")) {
        out->fiscal = kFiscalBadField;
        return;
    }
    if (doc_.kind != DocKind::None) {
        out->fiscal = kFiscalBadState;
        return;
    }
    doc_ = Doc();
    doc_.kind = DocKind::Fiscal;
    doc_.type = type[0];
    doc_.station = station[0];
    doc_.phase = 0x03;
    previousCancelled_ = false;
    bool a = type == "A" || type == "a" || type == "D";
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

void Controller::SaleCommand(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    bool credit = doc_.kind == DocKind::Dnfh && std::strchr("RSx", doc_.type);
    if (doc_.kind != DocKind::Fiscal && !credit) {
        out->fiscal = kFiscalBadState;
        return;
    }
    auto badField = [&] { out->fiscal = kFiscalBadField; };
    if (code == 0x43) {   // subtotal
        if (Trim(f[0]) == "P") {
            out->paper.push_back(Line40("SUBTOTAL", FormatAmount(doc_.totals.sales)));
        }
        out->fields = {std::to_string(doc_.items), FormatAmount(doc_.totals.sales),
                       FormatAmount(doc_.totals.iva), FormatAmount(doc_.paid),
                       FormatAmount(doc_.totals.ivaNonReg)};
        return;
    }
    if (doc_.settled) {
        out->fiscal = kFiscalBadState;
        return;
    }
    uint8_t phaseBase = credit ? 0x0D : 0x03;
    if (code == 0x41) {
        out->paper.push_back(Cut(f[0], 40));
        doc_.phase = credit ? 0x11 : 0x04;
        return;
    }
    if (code == 0x61) {   // IVA of a customer not registered
        double v;
        if (!ParseAmount(f[0], &v) || v < 0) return badField();
        int64_t h = Hundredths(v);
        doc_.totals.ivaNonReg += h;
        doc_.totals.sales += h;
        out->paper.push_back(Line40("IVA NO INSCRIPTO", FormatAmount(h)));
        out->changed = true;
        return;
    }
    if (code == 0x60) {   // perceptions
        double rate, v;
        if (!ParseAmount(f[0], &rate) || !ParseAmount(f[2], &v) || rate < 0 || rate >= 100)
            return badField();
        int64_t h = Hundredths(v);
        doc_.totals.perceptions += h;
        doc_.totals.sales += h;
        out->paper.push_back(Line40(Cut(f[1], 28), FormatAmount(h)));
        doc_.phase = credit ? 0x10 : 0x08;
        out->changed = true;
        return;
    }
    // Items (42h), general discount (54h), last item operation (55h), returns and surcharges (6Dh).
    double qty = 1, price = 0, rate = 0;
    std::string op, base, coef;
    const std::string& desc = f[0];
    if (code == 0x42) {
        if (!ParseAmount(f[1], &qty) || !ParseAmount(f[2], &price) || !ParseAmount(f[3], &rate))
            return badField();
        op = Trim(f[4]);
        coef = Trim(f[5]);
        base = Trim(f[7]);
    } else if (code == 0x6D) {
        if (!ParseAmount(f[1], &price) || !ParseAmount(f[2], &rate)) return badField();
        op = Trim(f[3]);
        coef = Trim(f[4]);
        base = Trim(f[6]);
    } else {
        if (!ParseAmount(f[1], &price)) return badField();
        op = Trim(f[2]);
        base = Trim(f[4]);
        if (doc_.items == 0 || (code == 0x55 && !doc_.lastItem)) {
            out->fiscal = kFiscalBadState;
            return;
        }
    }
    if (!OneOf(op, "Mm") || qty <= 0 || price < 0 || rate < 0 || rate >= 100) return badField();
    double k = 0, fixed = 0;
    if (!coef.empty()) {
        char kind = coef[0];
        std::string digits = coef;
        if (kind == '+' || kind == '$' || kind == '%') digits = coef.substr(1);
        double c;
        if (!ParseAmount(digits, &c) || c < 0) return badField();
        if (kind == '$') fixed = c;
        else if (kind == '%') k = c / 100.0;
        else k = c;
    }
    int sign = op == "m" ? -1 : 1;
    double net, gross, internal;
    if (code == 0x54 || code == 0x55) {
        // Spread over the rates sold, at the document's mean rate (or the last item's rate).
        double r = code == 0x55 ? doc_.lastRate / 10000.0
                                : (doc_.totals.sales - doc_.totals.iva > 0
                                       ? static_cast<double>(doc_.totals.iva) /
                                             static_cast<double>(doc_.totals.sales - doc_.totals.iva -
                                                                 doc_.totals.internal - doc_.totals.perceptions -
                                                                 doc_.totals.ivaNonReg)
                                       : 0.21);
        if (!std::isfinite(r) || r < 0) r = 0;
        rate = r * 100.0;
        internal = 0;
        if (base == "T") {
            gross = price;
            net = gross / (1 + r);
        } else {
            net = price;
            gross = net * (1 + r);
        }
    } else {
        double r = rate / 100.0;
        double amount = price * qty;
        if (base == "T") {
            gross = amount;
            if (fixed > 0) {
                internal = fixed * qty;
                net = (gross - internal) / (1 + r);
            } else {
                net = gross / (1 + r + k);
                internal = net * k;
            }
        } else {
            net = amount;
            internal = fixed > 0 ? fixed * qty : net * k;
            gross = net * (1 + r) + internal;
        }
    }
    int64_t g = sign * Hundredths(gross), n = sign * Hundredths(net), ii = sign * Hundredths(internal);
    int64_t iva = g - n - ii;
    if (doc_.totals.sales + g < 0 && sign < 0 && code != 0x42) {
        out->fiscal = kFiscalBadState;   // a discount larger than what was sold
        return;
    }
    if (std::llabs(doc_.totals.sales + g) > 99999999999LL) {
        out->fiscal = kFiscalOverflow;
        return;
    }
    doc_.totals.sales += g;
    doc_.totals.iva += iva;
    doc_.totals.internal += ii;
    int rateKey = static_cast<int>(std::lround(rate * 100));
    doc_.byRate[rateKey].first += n;
    doc_.byRate[rateKey].second += iva;
    if (code == 0x42) {
        ++doc_.items;
        doc_.lastItem = true;
        doc_.lastRate = rateKey;
        doc_.lastGross = g;
        doc_.phase = phaseBase;
        out->paper.push_back(Cut(desc, 40));
        char q[64];
        std::snprintf(q, sizeof q, "  %.3f x %.2f (%.2f%%)", qty, price, rate);
        out->paper.push_back(Line40(q, FormatAmount(g)));
    } else {
        out->paper.push_back(Line40(Cut(desc, 28), FormatAmount(g)));
        if (code == 0x54) doc_.phase = credit ? 0x0E : 0x0A;
        else if (code == 0x6D) doc_.phase = credit ? 0x0F : 0x0B;
    }
    out->changed = true;
}

void Controller::Payment(const std::vector<std::string>& f, Outcome* out) {
    bool credit = doc_.kind == DocKind::Dnfh && std::strchr("RSx", doc_.type);
    if (doc_.kind != DocKind::Fiscal && !credit) {
        out->fiscal = kFiscalBadState;
        return;
    }
    double v;
    std::string q = Trim(f[2]);
    if (!ParseAmount(f[1], &v) || v < 0 || !OneOf(q, "TC")) {
        out->fiscal = kFiscalBadField;
        return;
    }
    if (q == "C") {
        CancelDocument(out);
        out->fields = {FormatAmount(0)};
        return;
    }
    if (doc_.settled) {
        out->fiscal = kFiscalBadState;
        return;
    }
    int64_t h = Hundredths(v);
    doc_.paid += h;
    out->paper.push_back(Line40(Trim(f[0]).empty() ? "PAGO" : Cut(f[0], 28), FormatAmount(h)));
    int64_t rest = doc_.totals.sales - doc_.paid;
    if (rest <= 0) {
        doc_.settled = true;
        doc_.phase = 0x07;
        if (rest < 0) out->paper.push_back(Line40("SU VUELTO", FormatAmount(-rest)));
        out->fields = {FormatAmount(-rest)};
    } else {
        doc_.phase = 0x06;
        out->fields = {FormatAmount(rest)};
    }
    out->changed = true;
}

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

void Controller::CloseFiscal(Outcome* out, bool autoPay) {
    if (autoPay && !doc_.settled && doc_.totals.sales > doc_.paid) {
        int64_t rest = doc_.totals.sales - doc_.paid;
        out->paper.push_back(Line40(balanceText_, FormatAmount(rest)));
        doc_.paid += rest;
    }
    out->paper.push_back(Line40("TOTAL", FormatAmount(doc_.totals.sales)));
    out->paper.push_back(Line40("  IVA incluido", FormatAmount(doc_.totals.iva)));
    bool a = doc_.type == 'A' || doc_.type == 'a' || doc_.type == 'D';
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

void Controller::CancelDocument(Outcome* out) {
    out->paper.push_back(Line40("*** CANCELADO ***", ""));
    if (doc_.kind == DocKind::Fiscal) {
        bool a = doc_.type == 'A' || doc_.type == 'a' || doc_.type == 'D';
        (a ? lastA_ : lastBC_)++;
        ++cancelled_;
    }
    out->paper.push_back(std::string(40, '='));
    out->paper.push_back("");
    doc_ = Doc();
    customer_ = false;
    previousCancelled_ = true;
    out->changed = true;
}

void Controller::ClosingFields(const ClosingRecord& r, bool full, bool withCounts, Outcome* out) const {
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

void Controller::DailyClose(char kind, Outcome* out) {
    ClosingRecord r;
    r.number = kind == 'Z' ? zNumber_ + 1 : xNumber_ + 1;
    r.date = Now("%y%m%d");
    r.lastBC = lastBC_;
    r.lastA = lastA_;
    r.lastNcBC = lastNcBC_;
    r.lastNcA = lastNcA_;
    r.lastRemito = lastRemito_;
    r.df = day_;
    r.nc = dayNc_;
    out->paper.push_back(std::string(40, '='));
    for (int i = 0; i < 10; ++i)
        if (!header_[i].empty()) out->paper.push_back(Cut(header_[i], 40));
    out->paper.push_back(Line40("C.U.I.T. Nro.: " + cuit_, ""));
    out->paper.push_back(Line40(kind == 'Z' ? "CIERRE DIARIO Z" : "INFORME DIARIO X", "Nro. " + Num(r.number, 4)));
    out->paper.push_back(Line40("Fecha " + Now("%d/%m/%y"), "Hora " + Now("%H:%M:%S")));
    out->paper.push_back(std::string(40, '-'));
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
    out->paper.push_back(std::string(40, '='));
    out->paper.push_back("");
    auto& v = out->fields;
    v = {Num(r.number, 4), std::to_string(cancelled_), std::to_string(dnfhCount_),
         std::to_string(dnfCount_), std::to_string(dfCount_), "0"};
    ClosingFields(r, vexo_, true, out);
    if (kind == 'Z') {
        zNumber_ = r.number;
        history_.push_back(r);
        day_ = Totals();
        dayNc_ = Totals();
        dayByRate_.clear();
        cancelled_ = dnfhCount_ = dnfCount_ = dfCount_ = 0;
        out->busyExtraMs = 1;   // the closing writes the fiscal memory
    } else {
        xNumber_ = r.number;
    }
    out->changed = true;
}

void Controller::Reports(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    switch (code) {
    case 0x37:
        out->fields = {"2000", std::to_string(history_.size())};
        return;
    case 0x67: {
        auto& v = out->fields;
        v = {std::to_string(cancelled_), std::to_string(dnfCount_), std::to_string(dfCount_)};
        ClosingRecord r;
        r.lastBC = lastBC_;
        r.lastA = lastA_;
        r.lastNcBC = lastNcBC_;
        r.lastNcA = lastNcA_;
        r.lastRemito = lastRemito_;
        r.df = day_;
        r.nc = dayNc_;
        ClosingFields(r, vexo_, false, out);
        return;
    }
    case 0x70: case 0x71: {
        if (code == 0x70) ivaRecord_ = 0;
        if (ivaRecord_ >= static_cast<int>(dayByRate_.size())) {
            out->fiscal = kFiscalBadState;   // no further record
            return;
        }
        auto it = dayByRate_.begin();
        std::advance(it, ivaRecord_);
        ++ivaRecord_;
        char rate[16];
        std::snprintf(rate, sizeof rate, "%d.%02d", it->first / 100, it->first % 100);
        out->fields = {std::to_string(ivaRecord_), rate, FormatAmount(it->second.second), FormatAmount(0),
                       FormatAmount(0), FormatAmount(it->second.first)};
        return;
    }
    case 0x3C: {
        std::string key = Trim(f[0]), q = Trim(f[1]);
        if (!OneOf(q, "TZ") || !AllDigits(key) || (q == "T" && !ValidDate(key))) {
            out->fiscal = kFiscalBadField;
            return;
        }
        const ClosingRecord* found = nullptr;
        for (const auto& r : history_) {
            if ((q == "Z" && r.number == std::atoi(key.c_str())) || (q == "T" && r.date == key)) {
                found = &r;
                break;
            }
        }
        if (!found) {
            out->fiscal = kFiscalBadField;
            return;
        }
        out->fields = {found->date, Num(found->number, 4)};
        ClosingFields(*found, vexo_, false, out);
        return;
    }
    default: {   // 3Ah, 3Bh: reports by dates or by closing numbers, daily ("D") or global ("T")
        std::string from = Trim(f[0]), to = Trim(f[1]), q = Trim(f[2]);
        bool dates = code == 0x3A;
        if (!OneOf(q, "DT") || !AllDigits(from) || !AllDigits(to) ||
            (dates && (!ValidDate(from) || !ValidDate(to)))) {
            out->fiscal = kFiscalBadField;
            return;
        }
        if (doc_.kind != DocKind::None) {
            out->fiscal = kFiscalBadState;
            return;
        }
        out->paper.push_back(std::string(40, '='));
        out->paper.push_back(Line40(q == "D" ? "REPORTE DIARIO" : "REPORTE GLOBAL", ""));
        out->paper.push_back(Line40(dates ? "Desde " + from : "Desde Z " + from,
                                    dates ? "Hasta " + to : "Hasta Z " + to));
        Totals sum;
        int count = 0;
        for (const auto& r : history_) {
            bool in = dates ? (r.date >= from && r.date <= to)
                            : (r.number >= std::atoi(from.c_str()) && r.number <= std::atoi(to.c_str()));
            if (!in) continue;
            ++count;
            sum.sales += r.df.sales;
            sum.iva += r.df.iva;
            if (q == "D") out->paper.push_back(Line40("Z " + Num(r.number, 4) + " " + r.date, FormatAmount(r.df.sales)));
        }
        out->paper.push_back(Line40("Cierres", std::to_string(count)));
        out->paper.push_back(Line40("Ventas", FormatAmount(sum.sales)));
        out->paper.push_back(Line40("IVA", FormatAmount(sum.iva)));
        out->paper.push_back(std::string(40, '='));
        out->paper.push_back("");
        return;
    }
    }
}

void Controller::Dnfh(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    auto state = [&] { out->fiscal = kFiscalBadState; };
    switch (code) {
    case 0x80: {
        if (!FiscalReady(out)) return;
        std::string type = Trim(f[0]), station = Trim(f[1]);
        if (!OneOf(type, "RSrstuxU") || !OneOf(station, "TS")) {
            out->fiscal = kFiscalBadField;
            return;
        }
        if (doc_.kind != DocKind::None) return state();
        doc_ = Doc();
        doc_.kind = DocKind::Dnfh;
        doc_.type = type[0];
        doc_.station = station[0];
        previousCancelled_ = false;
        switch (doc_.type) {
        case 'R': case 'S': case 'x': doc_.phase = 0x0D; break;
        case 'u': doc_.phase = 0x13; break;
        case 'r': case 's': doc_.phase = 0x14; break;
        default: doc_.phase = 0x15; break;
        }
        long number = 0;
        std::string title;
        switch (doc_.type) {
        case 'R': number = lastNcA_ + 1; title = "NOTA DE CREDITO A"; break;
        case 'S': number = lastNcBC_ + 1; title = std::string("NOTA DE CREDITO ") + LetterBC(); break;
        case 'r': number = lastRemito_ + 1; title = "REMITO"; break;
        case 's': number = lastRemito_ + 1; title = "ORDEN DE SALIDA"; break;
        case 't': number = lastDnfh_ + 1; title = "RESUMEN DE CUENTA"; break;
        case 'u': number = lastDnfh_ + 1; title = "COTIZACION"; break;
        case 'x': number = lastDnfh_ + 1; title = "RECIBO X"; break;
        case 'U': number = lastDnfh_ + 1; title = "CARGO A LA HABITACION"; break;
        }
        PrintHeader(title, number, out);
        if (!Trim(f[2]).empty()) out->paper.push_back(Line40("Ref. " + Cut(Trim(f[2]), 30), ""));
        out->fields = {Num(number, 8)};
        out->changed = true;
        return;
    }
    case 0x82: case 0x83: case 0x84: {
        if (doc_.kind != DocKind::Dnfh) return state();
        const char* types = code == 0x82 ? "rs" : code == 0x83 ? "tU" : "u";
        if (!std::strchr(types, doc_.type)) return state();
        if (code == 0x82) {
            double q;
            if (!ParseAmount(f[1], &q) || !OneOf(Trim(f[2]), "012")) {
                out->fiscal = kFiscalBadField;
                return;
            }
            out->paper.push_back(Cut(f[0], 40));
            out->paper.push_back(Line40("", Trim(f[1])));
        } else if (code == 0x83) {
            double d, h;
            if (!ValidDate(Trim(f[0])) || !ParseAmount(f[3], &d) || !ParseAmount(f[4], &h) ||
                !OneOf(Trim(f[5]), "012")) {
                out->fiscal = kFiscalBadField;
                return;
            }
            out->paper.push_back(Line40(Trim(f[0]) + " " + Cut(Trim(f[1]), 20), ""));
            out->paper.push_back(Line40(Cut(f[2], 20), FormatAmount(Hundredths(d) - Hundredths(h))));
        } else {
            if (!OneOf(Trim(f[1]), "012")) {
                out->fiscal = kFiscalBadField;
                return;
            }
            out->paper.push_back(Cut(f[0], 40));
        }
        ++doc_.items;
        return;
    }
    case 0x81: {
        if (doc_.kind != DocKind::Dnfh) return state();
        long number = 0;
        switch (doc_.type) {
        case 'R': number = ++lastNcA_; break;
        case 'S': number = ++lastNcBC_; break;
        case 'r': case 's': number = ++lastRemito_; break;
        default: number = ++lastDnfh_; break;
        }
        if (doc_.type == 'R' || doc_.type == 'S') {
            out->paper.push_back(Line40("TOTAL CREDITO", FormatAmount(doc_.totals.sales)));
            AddTotalsToDay();
        }
        ++dnfhCount_;
        lastDocNumber_ = number;
        lastDocTitle_ = "DNFH";
        copyNumber_ = 0;
        PrintTrailer(out);
        doc_ = Doc();
        out->fields = {Num(number, 8)};
        out->changed = true;
        return;
    }
    case 0x98:
        if (doc_.kind == DocKind::None) return state();
        CancelDocument(out);
        return;
    case 0x99:
        if (lastDocNumber_ == 0 || doc_.kind != DocKind::None) return state();
        ++copyNumber_;
        out->paper.push_back(std::string(40, '='));
        out->paper.push_back(Line40("COPIA " + lastDocTitle_, "Nro. " + Num(lastDocNumber_, 8)));
        out->paper.push_back(std::string(40, '='));
        out->paper.push_back("");
        out->fields = {std::to_string(copyNumber_)};
        return;
    }
}

void Controller::Settings(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    auto badField = [&] { out->fiscal = kFiscalBadField; };
    bool open = doc_.kind != DocKind::None;
    auto lineNo = [&](const std::string& s, int max) {
        std::string t = Trim(s);
        if (!AllDigits(t)) return 0;
        int n = std::atoi(t.c_str());
        return n >= 1 && n <= max ? n : 0;
    };
    switch (code) {
    case 0x5D: case 0x5F: case 0x93: {
        int max = code == 0x5D ? 20 : 2;
        int n = lineNo(f[0], max);
        if (!n) return badField();
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        std::string* target = code == 0x5D ? header_ : code == 0x5F ? fantasy_ : remitLines_;
        target[n - 1] = Cut(f[1], 40);
        out->changed = true;
        return;
    }
    case 0x5E: case 0x92: case 0x94: {
        int max = code == 0x5E ? 20 : 2;
        int n = lineNo(f[0], max);
        if (!n) return badField();
        const std::string* source = code == 0x5E ? header_ : code == 0x92 ? fantasy_ : remitLines_;
        out->fields = {source[n - 1]};
        return;
    }
    case 0x62: {
        std::string resp = Trim(f[2]);
        std::string docType = vexo_ ? f[3] : Trim(f[3]);
        if (!OneOf(resp, vexo_ ? "INEBCMA" : "INEBCA") || !OneOf(docType, vexo_ ? "C01234 " : "C01234") ||
            Trim(f[0]).empty()) {
            return badField();
        }
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        customer_ = true;
        customerName_ = Cut(Trim(f[0]), 40);
        customerDoc_ = Cut(Trim(f[1]), 20);
        customerResp_ = resp[0];
        customerDocType_ = docType[0];
        return;
    }
    case 0x5A: {
        std::string type = Trim(f[0]), code2 = Trim(f[1]), print = Trim(f[3]);
        if (!OneOf(type, "1234") || !AllDigits(code2) || !OneOf(print, "PG")) return badField();
        barcodeText_ = code2;
        if (print == "P" && doc_.kind != DocKind::None) {
            out->paper.push_back(Line40("", "||| " + code2 + " |||"));
        } else {
            barcode_ = true;
        }
        return;
    }
    case 0x65: {
        double a, b, c;
        std::string copies = Trim(f[3]);
        if (!ParseAmount(f[0], &a) || !ParseAmount(f[1], &b) || !ParseAmount(f[2], &c) ||
            !OneOf(copies, "123") || !OneOf(Trim(f[6]), "FPN"))
            return badField();
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        limitCF_ = FormatAmount(Hundredths(a));
        limitA_ = FormatAmount(Hundredths(b));
        pctNonReg_ = FormatAmount(Hundredths(c));
        copies_ = copies[0];
        printChange_ = Trim(f[4]) == "P" ? 'P' : 'N';
        printLegends_ = Trim(f[5]) == "P" ? 'P' : 'N';
        cut_ = Trim(f[6])[0];
        out->changed = true;
        return;
    }
    case 0x95: {
        double a, b, c;
        std::string copies = Trim(f[5]);
        if (!ParseAmount(f[2], &a) || !ParseAmount(f[3], &b) || !ParseAmount(f[4], &c) ||
            !OneOf(copies, "01234") || !OneOf(Trim(f[8]), "FPN"))
            return badField();
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        limitCF_ = FormatAmount(Hundredths(a));
        limitA_ = FormatAmount(Hundredths(b));
        pctNonReg_ = FormatAmount(Hundredths(c));
        copies_ = copies[0];
        printChange_ = Trim(f[6]) == "P" ? 'P' : 'N';
        printLegends_ = Trim(f[7]) == "P" ? 'P' : 'N';
        cut_ = Trim(f[8])[0];
        frame_ = Trim(f[9]) == "P" ? 'P' : 'N';
        reprint_ = Trim(f[10]) == "P" ? 'P' : 'N';
        balanceText_ = Cut(Trim(f[11]), 80);
        sound_ = Trim(f[12]) == "P" ? 'P' : 'N';
        out->changed = true;
        return;
    }
    case 0x64: {
        std::string opt = Trim(f[0]), p = Trim(f[1]);
        if (!OneOf(opt, vexo_ ? "456789:;" : "45678")) return badField();
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        char flag = p == "P" ? 'P' : 'N';
        switch (opt[0]) {
        case '4': printChange_ = flag; break;
        case '5': printLegends_ = flag; break;
        case '6':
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
    case 0x66:
        out->fields = {limitCF_, limitA_, pctNonReg_, std::string(1, copies_), std::string(1, printChange_),
                       std::string(1, printLegends_), std::string(1, cut_)};
        return;
    case 0x96:
        out->fields = {limitCF_, limitA_, pctNonReg_, std::string(1, copies_), std::string(1, printChange_),
                       std::string(1, printLegends_), std::string(1, cut_), std::string(1, frame_),
                       std::string(1, reprint_), balanceText_, std::string(1, sound_)};
        return;
    case 0x58: {
        std::string d = Trim(f[0]), t = Trim(f[1]);
        if (!ValidDate(d) || !ValidTime(t)) return badField();
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        struct tm want {};
        want.tm_year = 100 + std::atoi(d.substr(0, 2).c_str());
        want.tm_mon = std::atoi(d.substr(2, 2).c_str()) - 1;
        want.tm_mday = std::atoi(d.substr(4, 2).c_str());
        want.tm_hour = std::atoi(t.substr(0, 2).c_str());
        want.tm_min = std::atoi(t.substr(2, 2).c_str());
        want.tm_sec = std::atoi(t.substr(4, 2).c_str());
        want.tm_isdst = -1;
        time_t w = mktime(&want);
        if (w == static_cast<time_t>(-1)) return badField();
        clockOffset_ = static_cast<long>(w - time(nullptr));
        out->changed = true;
        return;
    }
    case 0x59:
        out->fields = {Now("%y%m%d"), Now("%H%M%S")};
        return;
    case 0x63: {
        std::string r = Trim(f[0]);
        if (!OneOf(r, "INEMA")) return badField();
        if (open) {
            out->fiscal = kFiscalBadState;
            return;
        }
        ivaResp_ = r[0];
        out->changed = true;
        return;
    }
    case 0x97:
        if (open && !(doc_.kind == DocKind::Fiscal && (doc_.type == 'a' || doc_.type == 'b')) &&
            !(doc_.kind == DocKind::Dnfh && doc_.type == 'x')) {
            out->fiscal = kFiscalBadState;
            return;
        }
        receiptText_ = Cut(f[0], 106);
        if (open) {
            out->paper.push_back(Cut(receiptText_, 40));
            doc_.phase = doc_.kind == DocKind::Dnfh ? 0x12 : 0x0C;
        }
        return;
    case 0x90: {
        std::string q = Trim(f[0]), data = Trim(f[1]);
        if (!OneOf(q, "ICF")) return badField();
        for (unsigned char c : data)
            if (!std::isxdigit(c)) return badField();
        if (data.size() % 2) return badField();
        if (q == "I") logoState_ = 1;
        else if (logoState_ != 1) {
            out->fiscal = kFiscalBadState;
            return;
        }
        if (q == "F") logoState_ = 0;
        return;
    }
    case 0x91:
        logoState_ = 0;
        return;
    }
}

void Controller::Factory(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    switch (code) {
    case 0x7A:
        if (formatted_) {
            out->fiscal = kFiscalBadState;
            return;
        }
        formatted_ = true;
        out->changed = true;
        return;
    case 0xB0: {
        if (initialised_ || (!vexo_ && !formatted_)) {
            out->fiscal = kFiscalBadState;
            return;
        }
        std::string cuit = Trim(f[0]);
        if (cuit.size() != 11 || !AllDigits(cuit) || !ValidDate(Trim(f[3])) || !ValidDate(Trim(f[5])) ||
            !AllDigits(Trim(f[4])) || !OneOf(Trim(f[7]), "INEMA")) {
            out->fiscal = kFiscalBadField;
            return;
        }
        cuit_ = cuit;
        name_ = Cut(f[1], 40);
        register_ = Cut(Trim(f[2]), 20);
        initDate_ = Trim(f[3]);
        pos_ = Trim(f[4]);
        startDate_ = Trim(f[5]);
        grossIncome_ = Cut(f[6], 20);
        ivaResp_ = Trim(f[7])[0];
        formatted_ = initialised_ = true;
        out->changed = true;
        return;
    }
    case 0xB1:
        if (!initialised_ || decommissioned_ || doc_.kind != DocKind::None) {
            out->fiscal = kFiscalBadState;
            return;
        }
        decommissioned_ = true;
        out->paper.push_back(Line40("CONTROLADOR DADO DE BAJA", ""));
        out->changed = true;
        return;
    case 0x73:
        out->fields = {cuit_, name_, register_, initDate_, pos_, startDate_, grossIncome_, std::string(1, ivaResp_)};
        return;
    }
}

void Controller::MiscFirstFamily(uint8_t code, const std::vector<std::string>& f, Outcome* out) {
    auto badField = [&] { out->fiscal = kFiscalBadField; };
    switch (code) {
    case 0x68: case 0x69: {   // the pharmacies' and the delivery documents, copies of the last ticket
        std::string n = Trim(f[0]);
        if (!OneOf(n, code == 0x68 ? "12" : "123")) return badField();
        if (doc_.kind != DocKind::None || lastDocNumber_ == 0) {
            out->fiscal = kFiscalBadState;
            return;
        }
        for (int i = 0; i < n[0] - '0'; ++i) {
            out->paper.push_back(std::string(40, '='));
            out->paper.push_back(Line40(code == 0x68 ? "DNFH FARMACIAS" : "DNFH REPARTO",
                                        "Nro. " + Num(lastDocNumber_, 8)));
            out->paper.push_back(std::string(40, '='));
        }
        ++dnfhCount_;
        out->changed = true;
        return;
    }
    case 0x6A: case 0x6B: {
        if (code == 0x6A && (!OneOf(Trim(f[2]), "CV") || !OneOf(Trim(f[5]), "DC"))) return badField();
        if (code == 0x6B) {
            double a;
            if (!OneOf(f[4], "* ") || !OneOf(Trim(f[5]), "NF") || !ParseAmount(f[7], &a)) return badField();
        }
        (code == 0x6A ? voucher1_ : voucher2_) = true;
        return;
    }
    case 0x6C: {
        std::string n = Trim(f[0]);
        if (!OneOf(n, "123")) return badField();
        if (!voucher1_ || !voucher2_ || doc_.kind != DocKind::None) {
            out->fiscal = kFiscalBadState;
            return;
        }
        for (int i = 0; i < n[0] - '0'; ++i) {
            out->paper.push_back(std::string(40, '='));
            out->paper.push_back(Line40("COMPROBANTE DE TARJETA", ""));
            out->paper.push_back(std::string(40, '='));
        }
        voucher1_ = voucher2_ = false;
        return;
    }
    case 0x50: case 0x51: case 0x52: {
        std::string n = Trim(f[0]);
        if (!AllDigits(n) || n.size() > 2) return badField();
        if (code != 0x51)
            for (int i = 0; i < std::atoi(n.c_str()); ++i) out->paper.push_back("");
        return;
    }
    case 0x4B:
        out->paper.push_back("- - - - - - - - - - - - - - - - - - - -");
        return;
    default:   // 7Bh the drawer, 00h the display: nothing on paper
        return;
    }
}

std::string Controller::SaveText() const {
    std::ostringstream o;
    auto totals = [&](const char* k, const Totals& t) {
        o << k << ' ' << t.sales << ' ' << t.iva << ' ' << t.internal << ' ' << t.perceptions << ' '
          << t.ivaNonReg << '\n';
    };
    o << "familia " << FamilyName(family_) << '\n';
    o << "memoria " << formatted_ << ' ' << initialised_ << ' ' << decommissioned_ << '\n';
    o << "ultimos " << lastBC_ << ' ' << lastA_ << ' ' << lastNcBC_ << ' ' << lastNcA_ << ' ' << lastRemito_
      << ' ' << lastDnfh_ << '\n';
    o << "cierres " << zNumber_ << ' ' << xNumber_ << '\n';
    o << "contadores " << cancelled_ << ' ' << dnfhCount_ << ' ' << dnfCount_ << ' ' << dfCount_ << '\n';
    totals("dia", day_);
    totals("dianc", dayNc_);
    for (const auto& [rate, v] : dayByRate_) o << "alicuota " << rate << ' ' << v.first << ' ' << v.second << '\n';
    for (const auto& r : history_) {
        o << "z " << r.number << ' ' << r.date << ' ' << r.lastBC << ' ' << r.lastA << ' ' << r.lastNcBC << ' '
          << r.lastNcA << ' ' << r.lastRemito;
        for (const Totals* t : {&r.df, &r.nc})
            o << ' ' << t->sales << ' ' << t->iva << ' ' << t->internal << ' ' << t->perceptions << ' '
              << t->ivaNonReg;
        o << '\n';
    }
    o << "reloj " << clockOffset_ << '\n';
    o << "responsabilidad " << ivaResp_ << '\n';
    for (int i = 0; i < 20; ++i) o << "linea " << i + 1 << ' ' << header_[i] << '\n';
    for (int i = 0; i < 2; ++i) o << "fantasia " << i + 1 << ' ' << fantasy_[i] << '\n';
    return o.str();
}

bool Controller::LoadText(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    Controller next = *this;
    next.history_.clear();
    next.dayByRate_.clear();
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        std::istringstream l(line);
        std::string key;
        l >> key;
        bool ok = true;
        auto rest = [&] {
            std::string r;
            std::getline(l, r);
            if (!r.empty() && r[0] == ' ') r.erase(0, 1);
            return r;
        };
        auto readTotals = [&](Totals& t) {
            ok = static_cast<bool>(l >> t.sales >> t.iva >> t.internal >> t.perceptions >> t.ivaNonReg);
        };
        if (key == "familia") {
            Family f;
            ok = ParseFamily(rest(), &f);
            if (ok && f != family_) {
                *error = "línea " + std::to_string(lineNo) + ": el estado es de otra familia (" +
                         FamilyName(f) + ")";
                return false;
            }
        } else if (key == "memoria") {
            ok = static_cast<bool>(l >> next.formatted_ >> next.initialised_ >> next.decommissioned_);
        } else if (key == "ultimos") {
            ok = static_cast<bool>(l >> next.lastBC_ >> next.lastA_ >> next.lastNcBC_ >> next.lastNcA_ >>
                                   next.lastRemito_ >> next.lastDnfh_);
        } else if (key == "cierres") {
            ok = static_cast<bool>(l >> next.zNumber_ >> next.xNumber_);
        } else if (key == "contadores") {
            ok = static_cast<bool>(l >> next.cancelled_ >> next.dnfhCount_ >> next.dnfCount_ >> next.dfCount_);
        } else if (key == "dia") {
            readTotals(next.day_);
        } else if (key == "dianc") {
            readTotals(next.dayNc_);
        } else if (key == "alicuota") {
            int rate;
            int64_t a, b;
            ok = static_cast<bool>(l >> rate >> a >> b);
            if (ok) next.dayByRate_[rate] = {a, b};
        } else if (key == "z") {
            ClosingRecord r;
            ok = static_cast<bool>(l >> r.number >> r.date >> r.lastBC >> r.lastA >> r.lastNcBC >> r.lastNcA >>
                                   r.lastRemito);
            if (ok) readTotals(r.df);
            if (ok) readTotals(r.nc);
            if (ok) next.history_.push_back(r);
        } else if (key == "reloj") {
            ok = static_cast<bool>(l >> next.clockOffset_);
        } else if (key == "responsabilidad") {
            std::string r = rest();
            ok = OneOf(r, "INEMA");
            if (ok) next.ivaResp_ = r[0];
        } else if (key == "linea" || key == "fantasia") {
            int n = 0;
            ok = static_cast<bool>(l >> n) && n >= 1 && n <= (key == "linea" ? 20 : 2);
            if (ok) (key == "linea" ? next.header_ : next.fantasy_)[n - 1] = Cut(rest(), 40);
        }   // other keys: written by a later version, ignored
        if (!ok) {
            *error = "línea " + std::to_string(lineNo) + " no válida: " + line;
            return false;
        }
    }
    *this = next;
    return true;
}

}  // namespace sim
