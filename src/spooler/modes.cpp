// The spooler's command line: its settings, the usage text, and main, which chooses one of the
// three modes: one command (-c), a command file once or over and over (-f, -r), or the endless
// watch of a command directory (-s).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "fiscal/fiscal.h"
#include "portsel/portsel.h"
#include "spooler/journal.h"
#include "spooler/service.h"
#include "spooler/spooler.h"
#include "util/baud.h"
#include "util/getopt.h"
#include "util/os.h"

int16_t PortNumber = 1;
std::string PortArgument = "1";
long RequestedBaud = -1;
bool SearchAllSpeeds = false;
bool TraceProtocol = false;
std::string LogFileName = "spooler.log";
bool KeepCommandCode = false;
const char* CommandDir = nullptr;
const char* AnswerDir = nullptr;
const char* HttpListen = nullptr;
const char* TokenFile = nullptr;
const char* CertificateFile = nullptr;
const char* KeyFile = nullptr;
bool CommandFilesUtf8 = false;

namespace {

constexpr const char* Usage =
    "\n"
    "Utilitario para transmitir comandos a controladores fiscales ZEDRIN\n"
    "\n"
    "Uso: %s [-p port] [-v velocidad] [-c comando] [-f archivo] [-s dircom] [-a dirresp] [-l] [-r] "
    "[-t]\n"
    "\n"
    "  -p port            COM serie en donde esta conectado el impresor\n"
    "  -v velocidad       cambia la velocidad (baudios) del puerto serie.\n"
    "  -t                 busca al controlador a todas las velocidades posibles\n"
    "                     (auto-excluyente con la opcion [-v])\n"
    "  -l                 almacena en el archivo spooler.log informacion \n"
    "                     explicativa del protocolo con el impresor\n"
    "  -d file            cambia el nombre del archivo spooler.log\n"
    "  -n                 guarda en la respuesta el numero de comando asociado\n"
    "\n"
    "  Funcionando en modo unica ejecucion:\n"
    "\n"
    "  -c comando         comando a enviar al impresor\n"
    "  -f archivo         contiene un conjunto de comandos a enviar al impr.\n"
    "  -r                 envia el archivo en forma repetitiva.\n"
    "\n"
    "  Funcionando como spooler:\n"
    "\n"
    "  -s dircom          directorio en donde ir a buscar los archivos\n"
    "  -a dirresp         directorio en donde dejar las respuestas\n"
    "\n"
    // The lines above are those the spooler has always printed; this version's options follow.
    "  Otras opciones:\n"
    "\n"
    "  -p port            1 a 4 (COM1 a COM4); un dispositivo serie, mejor por su\n"
    "                     nombre fijo /dev/serial/by-id/... (/dev/ttyUSB0 puede\n"
    "                     volver como /dev/ttyUSB1 al reconectar el adaptador);\n"
    "                     sim o sim:familia, el controlador emulado (829, mx7, lk50,\n"
    "                     n740); socket://host:puerto o rfc2217://host:puerto, un\n"
    "                     servidor de puertos serie en la red\n"
    "  -e codificacion    de los archivos de comandos: cp437 (los bytes tal cual, por\n"
    "                     omision) o utf-8 (enviados en la pagina de codigos 437)\n"
    "\n"
    "  Funcionando como servicio HTTP (excluyente con -c, -f y -s):\n"
    "\n"
    "  -H [dir:]puerto    recibe trabajos en http://dir:puerto/ (dir: 127.0.0.1)\n"
    "  -k archivo         token que cada pedido debe presentar (obligatorio si dir no\n"
    "                     es de esta maquina; el archivo legible solo por su dueno)\n"
    "  -C archivo         certificado para HTTPS (con -K)\n"
    "  -K archivo         clave privada del certificado\n"
    "\n";

}  // namespace

void PrintUsage(const char* programName) {
    printf(Usage, programName);
    fflush(stdout);
    SpoolerExit(1);
}

namespace {

// What the command line asks for, after its checks.
struct Request {
    SpoolerRun run = SpoolerRun::None;
    const char* command = nullptr;
    const char* file = nullptr;
    bool repeat = false;
};

// Reads the options into the settings and says a usage error (status 1) as a start does; starting
// logs the start first.
Request ReadOptions(int argc, char* argv[], bool starting) {
    const char* command = nullptr;
    const char* file = nullptr;
    bool repeat = false;
    const char* speed = nullptr;
    const char* encoding = nullptr;
    util::iniopt();
    int c;
    while ((c = util::getopt(argc, argv, "td:lp:c:f:s:ua:nrv:wH:k:C:K:e:")) != -1) {
        switch (c) {
        case 'p': {
            // Checked when the port opens; a number outside 1..4 never becomes COM1.
            PortArgument = util::optarg;
            PortChoice choice;
            std::string error;
            ParsePortArgument(util::optarg, &choice, &error);
            PortNumber = static_cast<int16_t>(choice.com);
            break;
        }
        case 'v':
            RequestedBaud = static_cast<int32_t>(strtol(speed = util::optarg, nullptr, 10));
            break;
        case 't': SearchAllSpeeds = true; break;
        case 'l': TraceProtocol = true; break;
        case 'd': LogFileName = util::optarg; break;
        case 'n': KeepCommandCode = true; break;
        case 'c': command = util::optarg; break;
        case 'f': file = util::optarg; break;
        case 'r': repeat = true; break;
        case 's': CommandDir = util::optarg; break;
        case 'a': AnswerDir = util::optarg; break;
        case 'H': HttpListen = util::optarg; break;
        case 'k': TokenFile = util::optarg; break;
        case 'C': CertificateFile = util::optarg; break;
        case 'K': KeyFile = util::optarg; break;
        case 'e':
            encoding = util::optarg;
            CommandFilesUtf8 = strcasecmp(encoding, "utf-8") == 0 || strcasecmp(encoding, "utf8") == 0;
            break;
        default: PrintUsage(argv[0]);  // unknown letter, missing argument, -u, -w
        }
    }

    if (starting) LogMessage(0, "**START SPOOLER**");
    if (SearchAllSpeeds && RequestedBaud != -1) PrintUsage(argv[0]);
    // A raw network line keeps the device server's speed: a search there would only find it
    // answering at the first speed tried, whatever the controller's.
    if (std::string fixed = FixedSpeedText(PortArgument, "-t (buscar la velocidad)");
        SearchAllSpeeds && !fixed.empty()) {
        LogMessage(1, "%s", fixed.c_str());
        PrintUsage(argv[0]);
    }
    if (speed != nullptr && !baud::IsControllerSpeed(RequestedBaud)) {
        printf("Velocidad desconocida: -v %s\n", speed);
        PrintUsage(argv[0]);
    }
    if (encoding != nullptr && !CommandFilesUtf8 && strcasecmp(encoding, "cp437") != 0 &&
        strcasecmp(encoding, "ibm437") != 0) {
        printf("Codificacion desconocida: -e %s (utf-8 o cp437)\n", encoding);
        PrintUsage(argv[0]);
    }
    if (command != nullptr && *command == '\0') {
        printf("Comando vacio: -c \"\"\n");
        PrintUsage(argv[0]);
    }
    if (HttpListen != nullptr && HttpModeMissing != nullptr) {
        printf("%s\n", HttpModeMissing);
        PrintUsage(argv[0]);
    }
    // HTTP mode is a mode of its own: with another one it would be left unused without a word
    // (a service's options that never serve HTTP).
    if (HttpListen != nullptr) {
        const char* other = command != nullptr      ? "-c"
                            : file != nullptr       ? "-f"
                            : CommandDir != nullptr ? "-s"
                                                    : nullptr;
        if (other != nullptr) {
            printf(
                "Opciones incompatibles: -H y %s (el modo HTTP no se combina con -c, -f ni "
                "-s)\n",
                other);
            PrintUsage(argv[0]);
        }
    }
    Request request;
    request.command = command;
    request.file = file;
    request.repeat = repeat;
    request.run = command != nullptr      ? SpoolerRun::Command
                  : file != nullptr       ? SpoolerRun::File
                  : CommandDir != nullptr ? SpoolerRun::Directory
                  : HttpListen != nullptr ? SpoolerRun::Http
                                          : SpoolerRun::None;
    return request;
}

}  // namespace

SpoolerRun CheckSpoolerOptions(int argc, char* argv[]) {
    return ReadOptions(argc, argv, false).run;
}

int SpoolerMain(int argc, char* argv[]) {
    os::InstallExitSignals();
    os::ExitIfSignalled();  // one that came while the program was loading: nothing done yet
    // Installed, removed or run as a service of the system's: that, and nothing else.
    if (int status = ServiceCommand(argc, argv); status >= 0) return status;

    const Request request = ReadOptions(argc, argv, true);
    // One spooler to a working directory: its temporary answer file and journal are its own.
    std::string holder;
    if (LockWorkingDirectory(&holder) != 0) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) snprintf(cwd, sizeof cwd, ".");
        LogMessage(1, "El directorio de trabajo %s esta en uso por %s: no se envia nada", cwd,
                   holder.c_str());
        SpoolerExit(7);
    }
    SetKeepAliveHandler(SpoolerKeepAlive);

    switch (request.run) {
    case SpoolerRun::Command: RunSingleCommand(request.command); return 0;
    case SpoolerRun::File: RunFileMode(request.file, request.repeat); return 0;
    case SpoolerRun::Directory: RunSpoolerMode();
    case SpoolerRun::Http: RunHttpMode();
    case SpoolerRun::None: break;
    }
    PrintUsage(argv[0]);
}
