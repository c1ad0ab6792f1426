// The state file: the counters and settings worth keeping across runs, as lines "key value",
// read at start and written again, whole, whenever they change.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "util/fileio.h"
#include "sim/controller.h"

namespace sim {

// Turns the controller's kept fields into text and back, and carries that text to and from a file.
// SaveText and LoadText must agree on key names and on the order of values, since the numbers in a
// line carry no labels. LoadText parses into a copy and assigns it to the controller only once
// every line has been accepted, so a bad line changes nothing. LoadStateFile accepts an absent
// file as success, while SaveStateFile replaces the file with the complete text from SaveText.
std::string Controller::SaveText() const {
    std::ostringstream o;
    auto totals = [&](const char* k, const Totals& t) {
        o << k << ' ' << t.sales << ' ' << t.iva << ' ' << t.internal << ' ' << t.perceptions << ' '
          << t.ivaNonReg << '\n';
    };
    o << "familia " << FamilyName(family_) << '\n';
    o << "memoria " << formatted_ << ' ' << initialised_ << ' ' << decommissioned_ << '\n';
    o << "ultimos " << lastBC_ << ' ' << lastA_ << ' ' << lastNcBC_ << ' ' << lastNcA_ << ' '
      << lastRemito_ << ' ' << lastDnfh_ << '\n';
    o << "cierres " << zNumber_ << ' ' << xNumber_ << '\n';
    o << "contadores " << cancelled_ << ' ' << dnfhCount_ << ' ' << dnfCount_ << ' ' << dfCount_
      << '\n';
    totals("dia", day_);
    totals("dianc", dayNc_);
    // One line per rate: LoadText uses the first number as the key and the other two as its pair.
    for (const auto& [rate, v] : dayByRate_)
        o << "alicuota " << rate << ' ' << v.first << ' ' << v.second << '\n';
    for (const auto& r : history_) {
        o << "z " << r.number << ' ' << r.date << ' ' << r.lastBC << ' ' << r.lastA << ' '
          << r.lastNcBC << ' ' << r.lastNcA << ' ' << r.lastRemito;
        // The five df totals come first, then the five nc totals, on the same line; LoadText reads
        // them back in that order.
        for (const Totals* t : {&r.df, &r.nc})
            o << ' ' << t->sales << ' ' << t->iva << ' ' << t->internal << ' ' << t->perceptions
              << ' ' << t->ivaNonReg;
        o << '\n';
    }
    o << "reloj " << clockOffset_ << '\n';
    o << "responsabilidad " << ivaResp_ << '\n';
    // Slots are numbered from 1 in the file, so header_[0] is written as "linea 1" and LoadText
    // subtracts one again.
    for (int i = 0; i < kHeaderLines; ++i) o << "linea " << i + 1 << ' ' << header_[i] << '\n';
    for (int i = 0; i < kShortLines; ++i) o << "fantasia " << i + 1 << ' ' << fantasy_[i] << '\n';
    return o.str();
}

// Parses one line at a time by its leading key. Lines may come in any order, and a scalar key that
// is missing keeps the controller's present value. On failure *error names the line, counted from
// 1 with blank lines included.
bool Controller::LoadText(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    Controller next = *this;
    // These two are built up entry by entry, so they start empty; otherwise loading would append
    // the file's closings to those already held.
    next.history_.clear();
    next.dayByRate_.clear();
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        std::istringstream l(line);
        std::string key;
        l >> key;
        bool ok = true;
        // Returns what is left of the line, less the single separating space. Further leading
        // spaces belong to the value, so an indented header text keeps its indentation.
        auto rest = [&] {
            std::string r;
            std::getline(l, r);
            if (!r.empty() && r[0] == ' ') r.erase(0, 1);
            return r;
        };
        // Sets the enclosing ok, which is how a short or non-numeric totals line reaches the check
        // at the end of the loop.
        auto readTotals = [&](Totals& t) {
            ok = static_cast<bool>(l >> t.sales >> t.iva >> t.internal >> t.perceptions >>
                                   t.ivaNonReg);
        };
        if (key == "familia") {
            Family f;
            ok = ParseFamily(rest(), &f);
            // State of another family is refused with its own message. A file without this line is
            // not checked for family.
            if (ok && f != family_) {
                *error = "línea " + std::to_string(lineNo) + ": el estado es de otra familia (" +
                         FamilyName(f) + ")";
                return false;
            }
        } else if (key == "memoria") {
            ok = static_cast<bool>(l >> next.formatted_ >> next.initialised_ >>
                                   next.decommissioned_);
        } else if (key == "ultimos") {
            ok = static_cast<bool>(l >> next.lastBC_ >> next.lastA_ >> next.lastNcBC_ >>
                                   next.lastNcA_ >> next.lastRemito_ >> next.lastDnfh_);
        } else if (key == "cierres") {
            ok = static_cast<bool>(l >> next.zNumber_ >> next.xNumber_);
        } else if (key == "contadores") {
            ok = static_cast<bool>(l >> next.cancelled_ >> next.dnfhCount_ >> next.dnfCount_ >>
                                   next.dfCount_);
        } else if (key == "dia") {
            readTotals(next.day_);
        } else if (key == "dianc") {
            readTotals(next.dayNc_);
        } else if (key == "alicuota") {
            int rate;
            int64_t a, b;
            ok = static_cast<bool>(l >> rate >> a >> b);
            // "alicuota 2100 500 105" stores {500, 105} under 2100; if a rate is repeated, the
            // last line wins.
            if (ok) next.dayByRate_[rate] = {a, b};
        } else if (key == "z") {
            ClosingRecord r;
            ok = static_cast<bool>(l >> r.number >> r.date >> r.lastBC >> r.lastA >> r.lastNcBC >>
                                   r.lastNcA >> r.lastRemito);
            // Each step runs only if the one before succeeded, since readTotals overwrites ok and
            // a good second group would hide a bad first one.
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
            // The upper bound depends on the key because the two arrays differ in length. The
            // range is checked before n - 1 is used as an index.
            ok = static_cast<bool>(l >> n) && n >= 1 &&
                 n <= (key == "linea" ? kHeaderLines : kShortLines);
            // Reading n stops at the space after it, so rest() yields just the text, which is then
            // cut to kColumns.
            if (ok) (key == "linea" ? next.header_ : next.fantasy_)[n - 1] = Cut(rest(), kColumns);
        }  // other keys: written by a later version, ignored
        if (!ok) {
            *error = "línea " + std::to_string(lineNo) + " no válida: " + line;
            return false;
        }
    }
    *this = next;
    return true;
}

bool LoadStateFile(const std::string& path, Controller* controller, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The controller is left untouched here, so it goes on with the values it already had.
        if (errno == ENOENT) return true;  // the first run: nothing kept yet
        *error = "no se puede leer el archivo de estado " + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    std::string e;
    // LoadText reports only the line; the path is put in front of it here.
    if (!controller->LoadText(s.str(), &e)) {
        *error = "archivo de estado " + path + ": " + e;
        return false;
    }
    return true;
}

bool SaveStateFile(const std::string& path, const Controller& controller, std::string* error) {
    // Written beside it and renamed over it, so that a crash leaves the old state or the new one.
    if (!os::ReplaceDurably(path, controller.SaveText())) {
        *error = "no se pudo guardar el estado en " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim
