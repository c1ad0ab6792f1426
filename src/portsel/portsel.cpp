#include "portsel/portsel.h"

#include <cstdlib>
#include <cstring>

#include "pc/hw.h"
#include "sim/sim.h"

namespace {

// The built-in controller. Created on first use and stopped at exit, after the port layer has
// given its line back (its exit hook is registered later, so it runs earlier).
sim::Runner* g_builtIn = nullptr;
bool g_exitHook = false;

void StopBuiltIn() {
    if (g_builtIn) {
        g_builtIn->Stop();
        delete g_builtIn;
        g_builtIn = nullptr;
    }
}

int LeadingDecimal(const char* s) {
    long v = std::strtol(s, nullptr, 10);
    if (v > 9999) v = 9999;
    if (v < -9999) v = -9999;
    return static_cast<int>(v);
}

}  // namespace

int ParsePortArgument(const char* arg, PortChoice* out, std::string* error) {
    *out = PortChoice();
    if (!arg || !*arg) {
        *error = "falta el puerto";
        return -1;
    }
    if (std::strncmp(arg, "sim", 3) == 0 && (arg[3] == 0 || arg[3] == ':')) {
        out->sim = true;
        out->com = 1;
        std::string family = arg[3] == ':' ? arg + 4 : sim::FamilyName(sim::kDefaultFamily);
        sim::Family f;
        if (!sim::ParseFamily(family, &f)) {
            *error = "familia de emulador desconocida \"" + family + "\" (829, mx7, lk50 o n740)";
            return -1;
        }
        out->family = sim::FamilyName(f);
        return 0;
    }
    if (std::strchr(arg, '/')) {
        out->device = arg;
        out->com = 1;
        return 0;
    }
    out->com = LeadingDecimal(arg);
    return 0;
}

int ApplyPortChoice(const PortChoice& choice, std::string* error) {
    if (choice.sim) {
        sim::Options o;
        if (!choice.family.empty() && !sim::ParseFamily(choice.family, &o.family)) {
            *error = "familia de emulador desconocida \"" + choice.family + "\"";
            return -1;
        }
        StopBuiltIn();
        g_builtIn = new sim::Runner;
        if (!g_builtIn->Start(o, error)) {
            *error = "no se pudo iniciar el controlador emulado: " + *error;
            StopBuiltIn();
            return -1;
        }
        if (!g_exitHook) {
            std::atexit(StopBuiltIn);
            g_exitHook = true;
        }
        pc::BindComDevice(1, g_builtIn->SlavePath());
        for (int c = 2; c <= 4; ++c) pc::UnbindCom(c);
        return 0;
    }
    if (!choice.device.empty()) {
        pc::BindComDevice(1, choice.device);
        for (int c = 2; c <= 4; ++c) pc::UnbindCom(c);
        return 0;
    }
    // A COM number: its own device, and nothing else. A number outside 1..4 leaves every COM
    // unbound; opening it then fails with the caller's own message.
    for (int c = 1; c <= 4; ++c) {
        if (c == choice.com) pc::BindComDevice(c, "/dev/ttyS" + std::to_string(c - 1));
        else pc::UnbindCom(c);
    }
    return 0;
}

std::string PortFailureText(int com) {
    if (com < 1 || com > 4) return "COM" + std::to_string(com) + ": no existe (COM1 a COM4)";
    std::string why = pc::ComOpenError(com);
    if (!why.empty()) return why;
    return pc::ComDevice(com) + ": no se pudo abrir";
}
