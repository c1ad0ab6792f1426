// fiscalsim: a fiscal controller on a pseudo-terminal or a TCP port, for running the toolkit without a
// printer.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "sim/sim.h"
#include "util/baud.h"

namespace {

// Ends with status 1 on every path, -h included. Since it never returns, the option cases below
// can go on after their checks as if the value were good.
[[noreturn]] void Usage(const char* program) {
    std::printf(
        "\n"
        "Uso: %s [-m familia] [-b velocidad] [-e enlace | -r [dir:]puerto | -R [dir:]puerto]\n"
        "        [-p papel] [-s estado] [-f falla]... [-a semilla:porcentaje] [-t] [-0] [-l] [-F]\n"
        "\n"
        "Emula un controlador fiscal en un pseudo-terminal (o en un puerto TCP con -r o -R):\n"
        "muestra su ruta (o socket://dir:puerto, rfc2217://dir:puerto) y atiende hasta\n"
        "recibir Ctrl-C.\n"
        "\n"
        "  -m familia   829, mx7, lk50 u n740 (por omisión lk50)\n"
        "  -b velocidad velocidad de la línea en baudios (por omisión 9600)\n"
        "  -e enlace    crea un enlace simbólico con ese nombre hacia el terminal\n"
        "  -r dir:pto   escucha en TCP en lugar del pseudo-terminal: bytes tal cual,\n"
        "               a la velocidad propia del controlador (dir: 127.0.0.1 por\n"
        "               omisión, [::1] para IPv6; puerto 0: uno libre)\n"
        "  -R dir:pto   igual, con telnet y RFC 2217 (COM-PORT-OPTION): el host fija la\n"
        "               velocidad; bytes a otra velocidad no se entienden\n"
        "  -p papel     escribe lo impreso en ese archivo (rollo de 40 columnas)\n"
        "  -s estado    guarda y recupera los contadores en ese archivo\n"
        "  -f falla     falla programada, TIPO@N[:VALOR] (puede repetirse):\n"
        "                 checksum, sinack, sinrespuesta, secuencia, silencio[:ms],\n"
        "                 basura[:bytes], dc2[:cantidad], sinpapel[:ms], offline[:ms],\n"
        "                 mecanico[:ms], tapa[:ms], rechazo (el comando se rechaza\n"
        "                 sin ejecutarse); N es el número de comando\n"
        "  -a s:p       fallas al azar: semilla s, p por ciento de los comandos\n"
        "  -t           traza legible de cada trama en la salida de errores\n"
        "  -0           sin demoras: no respeta la velocidad de la línea\n"
        "  -l           toma también los bytes del host al ritmo de la línea\n"
        "  -F           memoria fiscal de fábrica (sin inicializar)\n"
        "\n"
        "Órdenes por la entrada estándar mientras atiende: sinpapel, offline,\n"
        "mecanico, tapa (fijan la condición del impresor), ok (la limpia), estado.\n",
        program);
    std::exit(1);
}

// Accepts a string only if all of it is one decimal number: "9600" gives 9600, "9600x" stops at
// the x and fails, and "" fails because nothing was converted. On failure *out keeps what it had.
bool ParseNumber(const char* s, long* out) {
    char* end = nullptr;
    // strtol() sets errno on overflow but doesn't clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end) return false;
    *out = v;
    return true;
}

// Conditions add up, because each order starts from the bits in force: "sinpapel" and then "tapa"
// leaves both set, and only "ok" drops them. "estado", a blank line and an unknown order return
// early and leave the printer as it was.
void Command(const std::string& line, sim::Emulator* e) {
    uint16_t bits = e->PrinterConditions();
    if (line == "sinpapel")
        bits |= sim::kPrinterPaperOut;
    else if (line == "offline")
        bits |= sim::kPrinterOffline;
    else if (line == "mecanico")
        bits |= sim::kPrinterMechanical;
    else if (line == "tapa")
        bits |= sim::kPrinterSlipOpen;
    else if (line == "ok")
        bits = 0;
    else if (line == "estado") {
        std::fprintf(stderr,
                     "fiscalsim: %d comandos ejecutados, %ld baudios, estado del impresor %04X\n",
                     e->CommandsExecuted(), e->Speed(), e->PrinterConditions());
        return;
    } else if (line.empty()) {
        return;
    } else {
        std::fprintf(
            stderr,
            "fiscalsim: orden desconocida \"%s\" (sinpapel, offline, mecanico, tapa, ok, estado)\n",
            line.c_str());
        return;
    }
    // Reached only by the orders that change a condition, and by "ok", which passes 0.
    e->SetPrinterConditions(bits);
    std::fprintf(stderr, "fiscalsim: estado del impresor %04X\n", bits);
}

}  // namespace

// The option loop only checks and records values; nothing is started until the combinations have
// been checked too. Then the order matters: end requests are watched, the runner starts, the link
// is made to the path it reports, and the address is announced. After ServeOrders returns, the
// runner is stopped and the link taken away.
int main(int argc, char* argv[]) {
    // An option that isn't given leaves the default set by sim::Options.
    sim::Options o;
    std::string link;
    sim::ListenAddress listen;
    bool tcp = false;
    int c;
    // A letter followed by a colon takes a value, which getopt() leaves in optarg. The h has no
    // case of its own and reaches the default, as an unknown option or a missing value does.
    while ((c = getopt(argc, argv, "m:b:e:r:R:p:s:f:a:t0lFh")) != -1) {
        std::string error;
        switch (c) {
        case 'm':
            if (!sim::ParseFamily(optarg, &o.family)) {
                std::fprintf(stderr,
                             "fiscalsim: familia desconocida \"%s\" (829, mx7, lk50 u n740)\n",
                             optarg);
                Usage(argv[0]);
            }
            break;
        case 'b': {
            long v;
            // The order of the two tests counts: v has no value until ParseNumber succeeds, and ||
            // skips the second test when it fails.
            if (!ParseNumber(optarg, &v) || !baud::IsControllerSpeed(v)) {
                std::fprintf(stderr,
                             "fiscalsim: velocidad no válida \"%s\" (1200 a 115200 baudios)\n",
                             optarg);
                Usage(argv[0]);
            }
            o.speed = v;
            break;
        }
        case 'e': link = optarg; break;
        case 'r':
        case 'R':
            // There is a single listen address, so tcp also serves to tell that one was already
            // given, by either letter.
            if (tcp) {
                std::fprintf(stderr, "fiscalsim: -r y -R no van juntas ni repetidas\n");
                Usage(argv[0]);
            }
            // Both letters share this code; c still holds the one that was typed and selects the
            // wire.
            if (!sim::ParseListenAddress(optarg, c == 'R' ? sim::Wire::Rfc2217 : sim::Wire::Bytes,
                                         &listen, &error)) {
                std::fprintf(stderr, "fiscalsim: %s\n", error.c_str());
                Usage(argv[0]);
            }
            tcp = true;
            break;
        case 'p': o.paperPath = optarg; break;
        case 's': o.statePath = optarg; break;
        case 'f': {
            sim::Fault f;
            if (!sim::ParseFault(optarg, &f, &error)) {
                std::fprintf(stderr, "fiscalsim: %s\n", error.c_str());
                Usage(argv[0]);
            }
            // Each -f appends, so faults are kept in the order given, whereas repeating -m, -b or
            // -e replaces the earlier value.
            o.faults.push_back(f);
            break;
        }
        case 'a':
            if (!sim::ParseRandomFaults(optarg, &o.seed, &o.randomPercent, &error)) {
                std::fprintf(stderr, "fiscalsim: %s\n", error.c_str());
                Usage(argv[0]);
            }
            break;
        case 't':
            // Leaving out -t leaves o.trace as sim::Options made it; the trace goes to standard
            // error to keep standard output for the address.
            o.trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
            break;
        case '0': o.zeroDelay = true; break;
        case 'l': o.paceInput = true; break;
        case 'F': o.factoryFresh = true; break;
        default: Usage(argv[0]);
        }
    }
    // Checked after the loop because the options may come in either order: "-e x -r 5000" and "-r
    // 5000 -e x" are both refused here.
    if (tcp && !link.empty()) {
        std::fprintf(stderr, "fiscalsim: -e es para el pseudo-terminal; no va con -r ni -R\n");
        Usage(argv[0]);
    }
    // getopt() leaves optind at the first argument that is not an option; the program takes none.
    if (optind < argc) {
        std::fprintf(stderr, "fiscalsim: argumento de más \"%s\"\n", argv[optind]);
        Usage(argv[0]);
    }

    // Without -r or -R the runner would need a pseudo-terminal, so such a system is refused before
    // anything starts.
    if (!tcp && !fiscalsim::HasPseudoTerminals()) {
        std::fprintf(stderr,
                     "fiscalsim: este sistema no tiene seudoterminales: indique -r o -R (un puerto "
                     "TCP)\n");
        Usage(argv[0]);
    }
    std::string failure;
    // Comes before the runner and the link so that a Ctrl-C during start-up is remembered rather
    // than fatal: ServeOrders then returns at once and the normal clean-up still removes the link.
    if (!fiscalsim::WatchEndRequests(&failure)) {
        std::fprintf(stderr, "fiscalsim: %s\n", failure.c_str());
        return 1;
    }

    sim::Runner runner;
    std::string error;
    // Exactly one of the two is called, and both report failure through error.
    if (!(tcp ? runner.Listen(o, listen, &error) : runner.Start(o, &error))) {
        std::fprintf(stderr, "fiscalsim: %s\n", error.c_str());
        return 1;
    }
    // Kept for the whole run: RemoveLink compares the link with the same text that MakeLink stored
    // in it.
    std::string slave = runner.SlavePath();
    std::string where = runner.Where();
    if (!link.empty()) {
        if (!fiscalsim::MakeLink(link, slave, &error)) {
            std::fprintf(stderr, "fiscalsim: %s\n", error.c_str());
            return 1;
        }
    }
    // The address goes alone to standard output, with messages on standard error, so a program
    // that started this one can read it. It comes after the link is made, so by then the link can
    // be used.
    std::printf("%s\n", where.c_str());
    // Standard output is buffered in full when it is a pipe; without the flush a reader would wait
    // for the address while the emulator serves.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "fiscalsim: controlador %s (%s) a %ld baudios en %s%s%s; Ctrl-C para terminar\n",
                 sim::FamilyModelText(o.family), sim::FamilyName(o.family), o.speed, where.c_str(),
                 link.empty() ? "" : ", enlace ", link.c_str());

    // Blocks until an end is requested. Orders run on this thread, one at a time, so the
    // references captured from this frame stay valid.
    fiscalsim::ServeOrders([&](const std::string& line) { Command(line, runner.emulator()); });
    runner.Stop();
    // If another process has meanwhile pointed the same name elsewhere, RemoveLink leaves that
    // link alone.
    if (!link.empty()) fiscalsim::RemoveLink(link, slave);
    // An end that was requested normally still gives status 1 if the runner reports an error from
    // its thread.
    if (!runner.ThreadError().empty()) {
        std::fprintf(stderr, "fiscalsim: %s\n", runner.ThreadError().c_str());
        return 1;
    }
    std::fprintf(stderr, "fiscalsim: fin\n");
    return 0;
}
