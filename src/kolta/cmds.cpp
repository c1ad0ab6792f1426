// Controller detection and the maintenance commands: line speed, decommissioning, lone ACK,
// packet framing, and the list of the family's commands.
#include "kolta/kolta.h"

#include "fiscal/fiscal.h"
#include "fiscal/port.h"
#include "portsel/portsel.h"
#include "protocol/family.h"
#include "util/baud.h"
#include "util/os.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The detection order: the usual speed first, the faster ones, then the slower ones downward.
// Every speed of the shared table, each once.
constexpr long Baudios[8] = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};

namespace {

// Evaluated at compile time. With eight places and eight table speeds each found exactly once, the
// order has no room for a repeated or foreign speed; changing either list alone stops the build.
constexpr bool OrdersEverySpeedOnce(const long (&order)[8]) {
    if (baud::kControllerSpeedCount != 8) return false;
    for (long speed : baud::kControllerSpeeds) {
        int seen = 0;
        for (long s : order) seen += s == speed;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(OrdersEverySpeedOnce(Baudios),
              "the detection order lists every controller speed once");

}  // namespace

// Holds 0 or 0xFF, flipped by NewProtocol, which passes each new value on to the library.
int16_t FlagNewProtocol = 0;

namespace {

// The speed being tried, after the dots; taken back before the next dot.
int ShowTrying(long speed) {
    char text[32];
    // The printed length is also the number of columns to take back later: " 9600 baudios" gives
    // 13.
    int n = std::snprintf(text, sizeof text, " %ld baudios", speed);
    ShowLine("%s", text);
    return n;
}

void EraseTrying(int width) {
    // Moves the cursor left by width and clears to the end of the line. Zero is left out because
    // terminals treat a count of 0 as 1, which would erase a character too many.
    if (width > 0) ShowLine("\x1b[%dD\x1b[K", width);
}

}  // namespace

// Sends the status request at one speed after another until it is answered, then asks for the
// version and derives the family from both answers. Needs CommHandler to be an open port. Every
// failure ends the program, so a return means that BaudRate and Version are set.
int CheckController() {
    ShowLine("Buscando Controlador Fiscal ");
    // A single try keeps each wrong speed short. The earlier count is put back only at the end,
    // since the other ways out leave the program.
    int previousRetries = SetCommandRetries(1);
    long found = 0;
    int trying = 0;
    // A raw network line has the one speed its device server is set to: tried once.
    const bool serverSpeed = !PortCanSetSpeed(CommHandler);
    for (long speed : Baudios) {
        // On such a line the first entry, 9600, merely stands for the server's speed: it makes
        // found nonzero and ends up in BaudRate, whatever the line really runs at.
        if (serverSpeed && speed != Baudios[0]) break;
        EraseTrying(trying);
        ShowLine(".");
        if (KeyWaiting()) {
            int key = TypedKey();
            if (key == 27) {
                ShowLine("\nBúsqueda interrumpida (Esc).\n");
                std::exit(1);
            }
            // An extended key arrives as 0 and then a code; the code is taken too, or the next
            // round would read it as a key of its own.
            if (key == 0) TypedKey();
        }
        if (serverSpeed) {
            ShowLine(" (a la velocidad del servidor)");
        } else {
            trying = ShowTrying(speed);
            SetBaudRate(CommHandler, speed);
        }
        if (MandaPaqueteFiscal(CommHandler, "*", &FiscalStatus, &PrinterStatus, FiscalAnswer) ==
            0) {
            found = speed;
            break;
        }
    }
    EraseTrying(trying);
    if (!found) {
        ShowLine("\nEl controlador fiscal NO fue encontrado !\n");
        if (serverSpeed) {
            ShowLine("Probado en %s a la velocidad que fija el servidor de dispositivos: revise "
                     "que sea la del controlador.\n",
                     PortLabel().c_str());
        } else {
            std::string speeds;
            for (long b : Baudios) speeds += (speeds.empty() ? "" : ", ") + std::to_string(b);
            ShowLine("Probado en %s a %s baudios.\n", PortLabel().c_str(), speeds.c_str());
        }
        // Takes a COM number, which is the handle plus one.
        std::string gone = PortGoneText(CommHandler + 1);
        if (!gone.empty()) ShowLine("%s\n", gone.c_str());
        std::exit(1);
    }
    BaudRate = found;
    if (serverSpeed)
        ShowLine("\nControlador fiscal detectado a la velocidad del servidor de dispositivos\n");
    else
        ShowLine("\nControlador fiscal detectado a %ld baudios\n", BaudRate);
    char statusAnswer[sizeof FiscalAnswer];
    // The version query overwrites FiscalAnswer, and IdentifyFamily needs the status answer as
    // well.
    std::memcpy(statusAnswer, FiscalAnswer, sizeof statusAnswer);

    os::DelayMs(500);
    const char query[] = {0x7F, '\0'};
    if (MandaPaqueteFiscal(CommHandler, query, &FiscalStatus, &PrinterStatus, FiscalAnswer) != 0) {
        ShowLine("No hay comunicación con el controlador\n");
        std::exit(1);
    }
    protocol::Family family = protocol::IdentifyFamily(statusAnswer, FiscalStatus, FiscalAnswer);
    if (family.version == 0) {
        ShowLine("Impresor \"%s\" NO reconocido\n", Scr(family.model).c_str());
        std::exit(1);
    }
    Version = static_cast<int16_t>(family.version);
    if (protocol::IsVexo(family.version)) {
        ShowLine("Version : %s\n", Scr(family.model).c_str());
        // This flips the setting rather than setting it, so it turns the ESC framing on only if
        // the flag was 0. It comes after both detection commands, which therefore go out with the
        // framing in force before.
        NewProtocol();
    } else {
        ShowLine("Version : Serie de Impresores %s\n", family.name);
    }
    os::SleepSeconds(2);
    SetCommandRetries(previousRetries);
    return 0;
}

int SetNewBaud(long newBaud) {
    bool known = false;
    // Only a speed from the detection order is accepted, so that CheckController can find the
    // controller again at its new speed.
    for (long b : Baudios) known = known || b == newBaud;
    if (!known) {
        ShowLine("\nIntenta fijar una velocidad incorrecta !\n");
        ShowLine("\nVelocidades posibles: \n");
        for (long b : Baudios) ShowLine("%ld ", b);
        ShowLine("\n");
        return -1;
    }
    ShowLine("Inicializando a %ld baudios \n", newBaud);
    char command[32];
    // For 19200 the text is the byte A0h, FS and the digits 19200.
    std::snprintf(command, sizeof command, "%c%c%ld", 0xA0, FS, newBaud);
    MandaPaqueteFiscal(CommHandler, command, &FiscalStatus, &PrinterStatus, FiscalAnswer);
    os::DelayMs(50);
    // The port changes speed only after the command, which has to travel at the old one. BaudRate
    // follows only if the port accepted the change.
    int r = SetBaudRate(CommHandler, newBaud);
    if (r == 0) BaudRate = newBaud;
    return r;
}

void ChangeBauds() {
    CommandHeader("Cambio de Velocidad", 0xA0);
    std::string fixed = FixedSpeedText(PortDevice(CommHandler), "El cambio de velocidad");
    if (!fixed.empty()) {  // nothing is sent: the controller would leave the server's speed
        ShowLine("%s\n", fixed.c_str());
        WaitKey("\nPresione una tecla para continuar...\n");
        return;
    }
    int len;
    char* answer = Ask("Nueva Velocidad : ", &len);
    // An empty entry changes nothing; text that is not a number becomes 0, which SetNewBaud
    // refuses with the list of speeds.
    if (len > 0) SetNewBaud(std::atol(answer));
    WaitKey("\nPresione una tecla para continuar...\n");
}

void KillEprom() {
    ShowLine("\n\n\n\n\n");
    ShowLine("###############################\n");
    ShowLine("#   P R E C A U C I O N !!!   #\n");
    ShowLine("###############################\n");
    ShowLine("\n\n\n");
    ShowLine("Está seguro de dar de baja el Controlador Fiscal ? (s/n)... ");
    int key;
    // Only s or n, in either case, ends the question, so a stray key or Enter neither confirms nor
    // cancels.
    for (;;) {
        key = Getch();
        if (key == 0) {  // extended keys are ignored whole
            Getch();
            continue;
        }
        key = std::tolower(key);
        if (key == 's' || key == 'n') break;
    }
    if (key != 's') return;
    // The decommissioning command is remembered under its own header, never under the
    // header of the last menu row.
    PendingCodOper = 0xB1;
    PendingDescripcion = "Dar de baja Controlador Fiscal";
    KeepAliveCounter = 0;
    MakeCommand(0xB1, nullptr, nullptr, nullptr);
}

void SendACK() {
    // A bare byte outside any frame: it has no sequence number or checksum, no answer is awaited
    // and the port's number does not move.
    SendByte(CommHandler, ACK);
}

int NewProtocol() {
    // The exclusive or takes 0 to 0xFF and 0xFF back to 0, so two calls cancel out.
    FlagNewProtocol = static_cast<int16_t>(FlagNewProtocol ^ 0xFF);
    return SetNewProtocol(FlagNewProtocol);
}

void PrintCommandSet() {
    // Version must name a known family, as it does after CheckController; otherwise nothing is
    // listed.
    const char* name = protocol::FamilyName(Version);
    if (!name) return;
    const COMMANDSET* table = CurrentCommandSet();
    ShowLine("Set de Comandos del impresor : %s\n\n", name);
    int line = 1;
    for (const COMMANDSET* row = table; row->Opcion != 0xFF; ++row) {
        // Rows without a command code are skipped and do not count towards the page.
        if (row->CodOper == 0) continue;
        ShowLine("%02Xh ('%s') :   %s\n", row->CodOper, CodeChar(row->CodOper).c_str(),
                 row->Descripcion);
        // The count starts at 1, so the pause comes after 16 commands, when it reaches 17, and
        // starting again at 1 gives the next page the same length.
        if (++line % 17 == 0) {
            WaitKey("\nPresione una tecla para continuar...\n");
            ClearScreen();
            ShowLine("Set de Comandos del impresor : %s\n\n", name);
            line = 1;
        }
    }
    WaitKey("\nPresione una tecla para continuar...\n");
}
