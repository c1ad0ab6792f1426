// The tester's frame: command line, start-up, menu pages, the key loop, the keep-alive
// callback and the logging hook.
#include "kolta/kolta.h"

#include "fiscal/fiscal.h"
#include "kolta/menus.h"
#include "portsel/portsel.h"
#include "protocol/family.h"
#include "util/console.h"
#include "util/fileio.h"
#include "util/getopt.h"
#include "util/os.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

// KoltaMain checks the arguments, opens the line, settles Version and then runs MenuLoop until
// Esc. MenuLoop turns a key either into a fixed action or into a row of the family's command
// table, which it passes to MakeCommand. While a command waits for the controller, KeepAlive can
// abandon it by throwing KoltaAbort, which KoltaMain catches to start the menu again. The globals
// below are shared with the other modules; Version selects both table and pages, so it must be set
// before the first menu is drawn.
int CommHandler = -1;
int16_t Version = 0;
long BaudRate = 0;
char Modelo[100];
int Verbose = 0;
int LogFileEnabled = 0;
char LogFile[100];
int LogDescriptor = -1;
// While Programming is set, SendFiscalCommand records a command instead of sending it. While
// Playing is set, it skips the status screens and the key wait after a good answer, so repetitions
// run on unattended.
int Programming = 0, Playing = 0;
int KeepAliveCounter = 0;

namespace {

// Holds messages of up to 499 bytes; FISdebug formats longer ones into a string of their own.
char BufLog[500];
std::string PortName;  // the line as the operator named it, for messages
// Both families' page arrays must have at least this many entries, since PrintMenu indexes them up
// to kPages - 1.
constexpr int kPages = 3;

// Used as a printf format with the program name as its one argument, so a literal percent sign
// added here must be doubled.
const char Usage[] =
    "\n"
    "Uso : %s -p port [-m modelo] [-b bauds] [-v] [-l log]\n"
    "\n"
    "   -p port   ..... donde port es el COM serie a utilizar\n"
    "   -m modelo ..... donde modelo puede ser \"mx7\" o \"lk50\"\n"
    "   -b bauds  ..... donde bauds es la velocidad de la comunicación\n"
    "   -v        ..... imprime información de debug\n"
    "   -l log    ..... loguea en un archivo la información de debug\n";

bool menuShown = false;

// At exit: after the menu the screen is cleared; before it, the last line is ended; either
// way the shell's prompt starts on a line of its own.
void LeaveScreen() {
    if (menuShown)
        ClearScreen();
    else if (!AtLineStart())
        ShowLine("\n");
}

void RefusedKey() {
    Note("Carácter fuera de la página de códigos 437: no se acepta.");
}

// Resetting the handle to -1 makes a second call do nothing.
void done() {
    if (CommHandler != -1) {
        CloseCommFiscal(CommHandler);
        CommHandler = -1;
    }
}

// Appends, so the log of earlier runs is kept. KoltaMain reads errno right after a failure, so
// nothing that could change it may be added after the open.
int OpenLog() {
    LogDescriptor = os::OpenFile(LogFile, os::kOpenWrite | os::kOpenAppend | os::kOpenCreate);
    return LogDescriptor;
}

// "hh:mm:ss.mmm " of the local time.
size_t TimeStamp(char* out, size_t size) {
    // Seconds and milliseconds come from one reading of the clock, so they belong to the same
    // instant.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    now.time_since_epoch())
                                    .count() %
                                1000);
    struct tm local;
    os::LocalTime(seconds, &local);
    int n = std::snprintf(out, size, "%02d:%02d:%02d.%03ld ", local.tm_hour, local.tm_min,
                          local.tm_sec, ms);
    // snprintf returns the length it wanted, not what it wrote. The 13 characters of a stamp in an
    // 8-byte buffer would give 13, so 7 is returned and the caller never writes past the text.
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

bool SameIgnoringCase(const char* a, const char* b) {
    // The loop stops at the end of the shorter text, and the last comparison is true only if both
    // ended there: "LK50" equals "lk50", while "mx" against "mx7" compares the terminator with '7'
    // and fails. The casts keep bytes above 127 from reaching tolower as negative values.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Copies an option argument into a fixed buffer; false when it does not fit.
bool CopyArgument(char* dst, size_t size, const char* src) {
    // The size includes the terminator: a buffer of 100 takes 99 characters. A longer argument is
    // refused rather than cut, so a shortened log name is never opened.
    if (std::strlen(src) >= size) return false;
    std::strcpy(dst, src);
    return true;
}

const char* const* const* CurrentPages() {
    return IsVexoFamily() ? Comandos_Vexo : Comandos_MX7;
}

// The key loop: returns when the operator leaves with Esc.
void MenuLoop() {
    int page = 1;
    PrintMenu(page, kPages);
    for (;;) {
        int key = Getch();
        if (key == 27) return;
        // An extended key arrives as 0 followed by its scan code, which must be read here or it
        // would be taken for a command key. Code 81 goes forward and 73 back; on page 3, 81 leaves
        // next equal to page and nothing is redrawn.
        if (key == 0) {
            int scan = Getch();
            int next = page;
            if (scan == 81 && page < kPages) next = page + 1;
            if (scan == 73 && page > 1) next = page - 1;
            if (next != page) {
                page = next;
                PrintMenu(page, kPages);
            }
            continue;
        }
        bool vexo = IsVexoFamily();
        // These fixed keys are case-sensitive and come before the command table, so a table row
        // with one of them as its Opcion could not be reached. For the other family '/' and 'U'
        // only redraw the menu.
        switch (key) {
        case '!':
            ClearScreen();
            ShowLine("Dar de baja Controlador Fiscal\n");
            KillEprom();
            break;
        case '#':
            ClearScreen();
            PrintCommandSet();
            break;
        case '$':
            ClearScreen();
            SendLastCommand();
            break;
        case 'R':
            ClearScreen();
            ShowLine("Programación de Secuencia\n");
            ProgramSequence();
            break;
        case 'S':
            ClearScreen();
            ShowLine("Reproducir Secuencia\n");
            PlaySequence();
            break;
        case 'T':
            ShowLine("Enviar ACK al controlador\n");
            SendACK();
            break;
        case '/':
            if (vexo) {
                ShowLine("Cambio de velocidad\n");
                ChangeBauds();
            }
            break;
        case 'U':
            if (vexo) {
                ShowLine("Nuevo Protocolo\n");
                NewProtocol();
            }
            break;
        default: {
            // SendFiscalCommand ends the line of DC2 and DC4 marks when this is not zero, so the
            // count starts afresh for each command chosen from the table.
            KeepAliveCounter = 0;
            // The table ends at Opcion 0xFF and the first matching row wins. A key without a row
            // just brings the menu back.
            for (const COMMANDSET* row = CurrentCommandSet(); row->Opcion != 0xFF; ++row) {
                if (row->Opcion != static_cast<unsigned char>(key)) continue;
                // Intercept may clear the screen to ask a question and change code 0x48 to 0x47,
                // so it runs before the header is drawn, and its result, not row->CodOper, is used
                // from here on.
                unsigned char code = Intercept(row);
                // Only pending until MakeCommand has the whole command: Esc in a field throws past
                // it, and '$' still repeats the previous command under its own header.
                PendingCodOper = code;
                PendingDescripcion = row->Descripcion;
                CommandHeader(row->Descripcion, code);
                MakeCommand(code, row->Form, row->BufAux, row->Respuestas);
                break;
            }
            break;
        }
        }
        PrintMenu(page, kPages);
    }
}

}  // namespace

// Empty until KoltaMain has accepted the port argument.
const std::string& PortLabel() {
    return PortName;
}

bool IsVexoFamily() {
    return protocol::IsVexo(Version);
}

const COMMANDSET* CurrentCommandSet() {
    return IsVexoFamily() ? CommandSet_Vexo : CommandSet_MX7;
}

// Does not return, and callers rely on that: KoltaMain uses portArg right after the check that
// calls this.
void usage(const char* program) {
    std::printf(Usage, program);
    std::fflush(stdout);
    std::exit(1);
}

void PrintMenu(int page, int npages) {
    ClearScreen();
    const char* name = protocol::FamilyName(Version);
    ShowLine("KOLTA V3.00 - %6ld Baudios            Página %d/%d       Imp: %s\n", BaudRate, page,
             npages, name ? name : "");
    // A page out of range shows the heading and prompt alone. Each page is a list of lines ended
    // by a null pointer.
    if (page >= 1 && page <= kPages)
        for (const char* const* line = CurrentPages()[page - 1]; *line; ++line)
            ShowLine("%s", *line);
    std::string state = StateLine();
    if (!state.empty()) {
        GotoXY(1, 23);
        ShowLine("%s", state.c_str());
    }
    // Written last, so the cursor waits after the prompt and not after the state on row 23.
    GotoXY(1, 24);
    ShowLine("Comando: ");
    menuShown = true;
    if (!ScreenSizeNote().empty()) Redraw();  // too small: what size is needed, instead
}

// Recording into a.seq with the new framing gives both parts, three spaces apart: Grabando
// secuencia en "a.seq"   Protocolo: nuevo (ESC).
std::string StateLine() {
    std::string state;
    if (Programming) state = "Grabando secuencia en \"" + std::string(RecordingName()) + "\"";
    if (IsVexoFamily()) {
        if (!state.empty()) state += "   ";
        state += New_Protocol ? "Protocolo: nuevo (ESC)" : "Protocolo: original";
    }
    return state;
}

void CommandHeader(const char* descripcion, unsigned char codOper) {
    ClearScreen();
    ShowLine("Comando : %s\n", descripcion);
    ShowLine("CodOper : %02Xh (ASCII - '%s') \n\n", codOper, CodeChar(codOper).c_str());
}

// Looks for a key without waiting, so the exchange is not held up. Keys other than Esc are read
// and dropped, and the exception leaves through the library call that was waiting. The count rises
// on every call, whatever the character.
void KeepAlive(int caracter, int /*port*/) {
    if (KeyWaiting()) {
        int key = TypedKey();
        if (key == 27) throw KoltaAbort{};
        if (key == 0) TypedKey();  // the scan code of an extended key goes with it
    }
    if (caracter == DC4)
        ShowLine("DC4 ");
    else if (caracter == DC2)
        ShowLine("DC2 ");
    ++KeepAliveCounter;
}

void FISdebug(int /*level*/, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(BufLog, sizeof BufLog, format, ap);
    va_end(ap);
    if (n < 0) return;
    std::string big;
    const char* msg = BufLog;
    if (static_cast<size_t>(n) >= sizeof BufLog) {  // a long frame: logged whole
        big.assign(static_cast<size_t>(n) + 1, '\0');
        // The first vsnprintf used up the argument list, so it is started again. A message of 700
        // bytes gets a string of 701, the extra one for the terminator.
        va_start(ap, format);
        std::vsnprintf(big.data(), big.size(), format, ap);
        va_end(ap);
        msg = big.data();
    }
    // One line per event: a message's own line ends do not start another.
    size_t length = static_cast<size_t>(n);
    while (length > 0 && (msg[length - 1] == '\n' || msg[length - 1] == '\r')) --length;
    if (LogFileEnabled) {
        // KoltaMain opens the log at start-up so that a bad name ends the program; this covers a
        // message that finds no log open.
        if (LogDescriptor == -1) OpenLog();
        if (LogDescriptor > 0) {
            char stamp[32];
            size_t s = TimeStamp(stamp, sizeof stamp);
            ssize_t w0 = ::write(LogDescriptor, stamp, s);
            ssize_t w1 = ::write(LogDescriptor, msg, length);
            ssize_t w2 = ::write(LogDescriptor, "\r\n", 2);
            (void)w0;
            (void)w1;
            (void)w2;
        }
    }
    if (Verbose) {
        // ScrTrace takes terminated text, so the message is copied without its trimmed line ends.
        big.assign(msg, length);
        msg = big.c_str();
        ConsoleEcho(ScrTrace(msg).c_str());
        ConsoleEcho("\n\r");
    }
}

int KoltaMain(int argc, char* argv[]) {
    // The ending signals first, before the terminal goes key by key and the port opens (both
    // may take a while: a device server's connection): whenever one comes, the exit path gives
    // the terminal and the line back. One that came while the program was loading ends it here.
    os::InstallExitSignals();
    os::ExitIfSignalled();
    const char* program = argc > 0 && argv[0] ? argv[0] : "kolta";
    const char* portArg = nullptr;
    // Text without digits after -b gives 0, which still counts as requested and goes on to
    // SetNewBaud.
    long requestedBaud = -1;  // -1: none requested
    int c;
    while ((c = util::getopt(argc, argv, "vup:b:l:m:")) != -1) {
        switch (c) {
        case 'p': portArg = util::optarg; break;
        case 'b': requestedBaud = std::atol(util::optarg); break;
        case 'm':
            if (!CopyArgument(Modelo, sizeof Modelo, util::optarg)) {
                std::printf("Modelo \"%s\" NO reconocido\n", util::optarg);
                std::exit(1);
            }
            break;
        case 'l':
            if (!CopyArgument(LogFile, sizeof LogFile, util::optarg)) {
                std::printf("Nombre de archivo de log demasiado largo (máximo %d caracteres): %s\n",
                            static_cast<int>(sizeof LogFile) - 1, util::optarg);
                std::exit(1);
            }
            LogFileEnabled = 1;
            break;
        case 'v': Verbose = 1; break;
        default: usage(program);
        }
    }

    PortChoice choice;
    std::string error;
    if (!portArg) usage(program);
    if (ParsePortArgument(portArg, &choice, &error) < 0) {
        std::printf("%s\n", error.c_str());
        std::exit(1);
    }
    if (choice.com == 0) usage(program);
    if (!PortInRange(choice)) {
        std::printf("No puede abrir COM %s\n", choice.number.c_str());
        std::exit(1);
    }
    int ComPort = choice.com;
    // The text is built even without -b, but counts only when a speed was asked for on a line
    // whose speed is fixed.
    if (std::string fixed = FixedSpeedText(choice.device, "-b " + std::to_string(requestedBaud));
        requestedBaud != -1 && !fixed.empty()) {
        std::printf("%s\n", fixed.c_str());
        std::exit(1);
    }
    // Keys are read one by one from a terminal: without one (a service, </dev/null) there is
    // nobody to answer, and the end of the input would read as Esc.
    if (!os::StdinIsTerminal() || !os::ConsoleOpen()) {
        std::printf(
            "kolta necesita una terminal: la entrada estándar no es una terminal.\n"
            "Ejecútelo desde una terminal (o tmux/screen), no como servicio ni con la entrada "
            "redirigida.\n");
        std::exit(1);
    }
    // Opened before the port, so a bad log name ends the program without touching the device.
    if (LogFileEnabled && OpenLog() < 0) {
        std::printf("No se puede abrir el archivo de log \"%s\": %s\n", LogFile,
                    std::strerror(errno));
        std::exit(1);
    }
    PortName = choice.sim               ? "el controlador emulado"
               : !choice.device.empty() ? choice.device
                                        : "COM" + std::to_string(ComPort);
    // Must come before the opening, because OpenCommFiscal is given only the COM number and not
    // the device or emulator chosen.
    if (ApplyPortChoice(choice, &error) < 0) {
        std::printf("Error abriendo COM%d\n%s\n", ComPort, error.c_str());
        std::exit(1);
    }
    CommHandler = OpenCommFiscal(ComPort);
    if (CommHandler < 0) {
        std::printf("Error abriendo COM%d\n%s\n", ComPort, PortFailureText(ComPort).c_str());
        // done compares with exactly -1, so any other negative result is replaced by it.
        CommHandler = -1;
        std::exit(1);
    }
    // From here on an exchange can throw KoltaAbort, so the calls that talk to the controller
    // belong inside the try blocks below.
    SetKeepAliveHandler(KeepAlive);
    std::atexit(done);
    // Exit handlers run in reverse order of registration, so this one must stay after done.
    std::atexit(LeaveScreen);  // runs first: the screen left tidy while the terminal is raw
    os::SetRedrawHandler(Redraw);
    os::SetKeyRefusedHandler(RefusedKey);
    std::string small = ScreenSizeNote();
    if (!small.empty()) ShowLine("%s\n", small.c_str());
    Programming = 0;
    Playing = 0;

    try {
        // A model given with -m replaces detection: the speed is taken as 9600 and Version is set
        // by hand, so "lk50" gives 3 and the Vexo table.
        if (Modelo[0]) {
            BaudRate = 9600;
            if (SameIgnoringCase(Modelo, "lk50")) {
                NewProtocol();
                Version = 3;
            } else if (SameIgnoringCase(Modelo, "mx7")) {
                Version = 2;
            } else {
                ShowLine("Modelo \"%s\" NO reconocido\n", Modelo);
                std::exit(1);
            }
        } else {
            CheckController();
        }
        // Comes after the model or the detection, which settle the family and current speed that
        // the change starts from.
        if (requestedBaud != -1 && SetNewBaud(requestedBaud) < 0) std::exit(1);
    } catch (const KoltaAbort&) {
        // Esc while the controller kept the line busy before the menu existed.
        std::exit(1);
    }

    for (;;) {
        try {
            MenuLoop();
            return 0;
        } catch (const KoltaAbort&) {
            // An abort skips the line in SendLastCommand that clears Playing; left set, it would
            // suppress the status screens of later commands. The menu then starts again at page 1,
            // since the page is local to MenuLoop.
            EndPlaying();
        }
    }
}
