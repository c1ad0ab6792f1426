// The fault scripts of fiscalsim: -f KIND@N[:VALUE] and -a SEED:PERCENT.
#include "sim/faults.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

// A decimal number as strtol reads it, the whole text.
bool ParseLong(const std::string& s, long* out) {
    char* end = nullptr;
    // strtol sets errno on failure but does not clear it on success, so an old error would make a
    // good number look bad.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    // Refuses a number out of range, a text without digits and anything left after the number.
    if (errno || end == s.c_str() || *end) return false;
    *out = v;
    return true;
}

}  // namespace

int DefaultValue(FaultKind k) {
    switch (k) {
    case FaultKind::StrayBytes: return 20;
    case FaultKind::Dc2Storm: return 30;
    default: return 0;
    }
}

uint16_t ConditionOf(FaultKind k) {
    switch (k) {
    case FaultKind::PaperOut: return kPrinterPaperOut;
    case FaultKind::Offline: return kPrinterOffline;
    case FaultKind::Mechanical: return kPrinterMechanical;
    case FaultKind::SlipOpen: return kPrinterSlipOpen;
    default: return 0;
    }
}

// Reads the kind, then the optional command number and value: "basura@5:40" gives StrayBytes at
// command 5 with value 40. out is filled in as parts are read, so after false it may be partly
// changed.
bool ParseFault(const std::string& text, Fault* out, std::string* error) {
    static const struct {
        const char* name;
        FaultKind kind;
    } kNames[] = {
        {"checksum", FaultKind::BadChecksum},    {"sinack", FaultKind::LostAck},
        {"sinrespuesta", FaultKind::LostAnswer}, {"secuencia", FaultKind::WrongSequence},
        {"basura", FaultKind::StrayBytes},       {"dc2", FaultKind::Dc2Storm},
        {"silencio", FaultKind::Silence},        {"sinpapel", FaultKind::PaperOut},
        {"offline", FaultKind::Offline},         {"mecanico", FaultKind::Mechanical},
        {"tapa", FaultKind::SlipOpen},           {"rechazo", FaultKind::Refusal},
    };
    // Without '@', at is npos and the substr below takes the whole text as the name.
    size_t at = text.find('@');
    std::string name = text.substr(0, at);
    bool found = false;
    for (const auto& n : kNames) {
        if (name == n.name) {
            out->kind = n.kind;
            found = true;
        }
    }
    if (!found) {
        *error = "falla desconocida \"" + name + "\"";
        return false;
    }
    // A kind alone, such as "tapa", means command 1 with value 0.
    out->command = 1;
    out->value = 0;
    if (at == std::string::npos) return true;
    std::string rest = text.substr(at + 1);
    size_t colon = rest.find(':');
    auto number = [&](const std::string& s, int* v) {
        // Nine digits at most keep the value within an int for atoi; signs and blanks are refused
        // too.
        if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
        *v = std::atoi(s.c_str());
        return true;
    };
    if (!number(rest.substr(0, colon), &out->command) || out->command < 1) {
        *error = "número de comando no válido en \"" + text + "\"";
        return false;
    }
    // A colon must have a number after it: "basura@5:" is refused.
    if (colon != std::string::npos && !number(rest.substr(colon + 1), &out->value)) {
        *error = "valor no válido en \"" + text + "\"";
        return false;
    }
    return true;
}

// "7:25" gives seed 7 and 25 percent. seed and percent are written only when the whole text is
// valid.
bool ParseRandomFaults(const std::string& text, uint32_t* seed, int* percent, std::string* error) {
    size_t colon = text.find(':');
    long s, p;
    // The order matters: s and p have no value until both ParseLong calls succeed, and || stops
    // before the range checks otherwise.
    if (colon == std::string::npos || !ParseLong(text.substr(0, colon), &s) ||
        !ParseLong(text.substr(colon + 1), &p) || p < 0 || p > 100 || s < 0) {
        *error = "fallas al azar no válidas \"" + text + "\" (semilla:porcentaje)";
        return false;
    }
    *seed = static_cast<uint32_t>(s);
    *percent = static_cast<int>(p);
    return true;
}

}  // namespace sim
