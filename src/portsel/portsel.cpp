/*
 * Turns the text of a port argument into a choice and then puts that choice into effect. Parsing
 * only fills a PortChoice and touches no line; applying it binds one COM number, unbinds the
 * others and, for the emulator, starts a runner held in a file-wide pointer until exit. A COM
 * number outside 1 to 4 passes parsing and is refused on applying. The remaining functions build
 * messages, where an empty string means there is nothing to report.
 */
#include "portsel/portsel.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc/lines.h"
#include "sim/sim.h"

namespace {

// The built-in controller. Created on first use and stopped at exit, after the port layer has
// given its line back (its exit hook is registered later, so it runs earlier).
sim::Runner* g_builtIn = nullptr;
bool g_exitHook = false;

// Clearing the pointer makes repeated calls harmless: it runs before a new start, after a failed
// one and at exit.
void StopBuiltIn() {
    if (g_builtIn) {
        g_builtIn->Stop();
        delete g_builtIn;
        g_builtIn = nullptr;
    }
}

// The leading number of s as strtol reads it (blanks, sign, digits), kept as typed; *value
// receives it, or -1 when it does not fit 16 bits. Empty when s holds no number.
std::string LeadingNumber(const char* s, int* value) {
    *value = 0;
    while (*s == ' ' || *s == '\t') ++s;
    const char* start = s;
    if (*s == '+' || *s == '-') ++s;
    // A lone sign ends here too, so "-" yields an empty text and a value of 0.
    if (*s < '0' || *s > '9') return "";
    while (*s >= '0' && *s <= '9') ++s;
    std::string typed(start, static_cast<size_t>(s - start));
    errno = 0;
    // The range is checked on the long before narrowing: "65537" becomes -1, whereas cut to 16
    // bits it would pass for COM1.
    long v = std::strtol(typed.c_str(), nullptr, 10);
    *value = (errno == ERANGE || v < INT16_MIN || v > INT16_MAX) ? -1 : static_cast<int>(v);
    return typed;
}

}  // namespace

// The order of the tests matters: a network line contains "/" and would be taken for a device path
// if IsDeviceName were asked first.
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
    if (pc::IsLineUrl(arg)) {  // a device server on the network
        std::string why = pc::LineUrlError(arg);
        if (!why.empty()) {
            *error = why;
            return -1;
        }
        out->device = arg;
        out->com = 1;
        return 0;
    }
    if (std::strstr(arg, "://")) {
        *error = std::string("forma de línea desconocida \"") + arg +
                 "\" (socket://SERVIDOR:PUERTO o rfc2217://SERVIDOR:PUERTO)";
        return -1;
    }
    if (pc::IsDeviceName(arg)) {
        out->device = arg;
        out->com = 1;
        return 0;
    }
    // Whatever follows the digits is dropped: "3x" gives COM3, and "abc" gives 0 with an empty
    // number.
    out->number = LeadingNumber(arg, &out->com);
    return 0;
}

bool PortInRange(const PortChoice& choice) {
    return choice.sim || !choice.device.empty() || (choice.com >= 1 && choice.com <= 4);
}

std::string PortOutOfRangeText(const PortChoice& choice) {
    // The typed text wins over the value: for "70000" com is -1, yet the message says COM70000.
    return "COM" + (choice.number.empty() ? std::to_string(choice.com) : choice.number) +
           ": no existe (COM1 a COM4)";
}

int ApplyPortChoice(const PortChoice& choice, std::string* error) {
    if (choice.sim) {
        sim::Options o;
        if (!choice.family.empty() && !sim::ParseFamily(choice.family, &o.family)) {
            *error = "familia de emulador desconocida \"" + choice.family + "\"";
            return -1;
        }
        // The family is checked before this point, so an unknown one leaves a running emulator and
        // the bindings as they were.
        StopBuiltIn();
        g_builtIn = new sim::Runner;
        if (!g_builtIn->Start(o, error)) {
            *error = "no se pudo iniciar el controlador emulado: " + *error;
            StopBuiltIn();
            return -1;
        }
        // Registered once however often a choice is applied, since the hook works on whichever
        // runner is current at exit.
        if (!g_exitHook) {
            std::atexit(StopBuiltIn);
            g_exitHook = true;
        }
        pc::BindComDevice(1, g_builtIn->Where());
        for (int c = 2; c <= 4; ++c) pc::UnbindCom(c);
        return 0;
    }
    if (!choice.device.empty()) {
        pc::BindComDevice(1, choice.device);
        for (int c = 2; c <= 4; ++c) pc::UnbindCom(c);
        return 0;
    }
    // A COM number: its own device, and nothing else. A number outside 1..4 leaves every COM
    // unbound and is refused, named as typed.
    if (!PortInRange(choice)) {
        for (int c = 1; c <= 4; ++c) pc::UnbindCom(c);
        *error = PortOutOfRangeText(choice);
        return -1;
    }
    for (int c = 1; c <= 4; ++c) {
        if (c == choice.com)
            pc::BindComDevice(c, pc::HostComDevice(c));
        else
            pc::UnbindCom(c);
    }
    return 0;
}

// Either sign is enough: the device name has vanished, or the open line has hung up while its name
// still exists.
std::string PortGoneText(int com) {
    std::string device = pc::ComDevice(com);
    if (device.empty()) return "";
    if (!pc::DeviceMissing(device) && !pc::ComHungUp(com)) return "";
    return device + ": el dispositivo ya no está (desconectado o apagado del otro lado).";
}

std::string PortFailureText(int com) {
    return pc::ComOpenFailure(com);
}

std::string FixedSpeedText(const std::string& device, const std::string& what) {
    if (!pc::IsRawLineUrl(device)) return "";
    std::string rfc2217 = "rfc2217://" + device.substr(device.find("://") + 3);
    return what + " no sirve en " + device +
           ": una conexión TCP directa lleva los bytes tal cual y la velocidad de la línea la fija "
           "el servidor de dispositivos. Use " +
           rfc2217 +
           " si el servidor admite RFC 2217, o fije en el servidor la velocidad del controlador.";
}
