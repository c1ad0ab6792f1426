// Command execution: the first-use steps on the port, sending until answered, judging the two
// status words, waiting out printer conditions, and the answer records of "TmpAns.Ans".
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fiscal/fiscal.h"
#include "fiscal/packet_limits.h"
#include "kolta/tables.h"
#include "pc/hw.h"
#include "portsel/portsel.h"
#include "spooler/spooler.h"
#include "spooler/status.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileio.h"
#include "util/os.h"

int PortHandle = -1;
bool PortOpened = false;
char AnswerText[500];
char CommandCode = 0;
char PrinterBits[17] = "0000000000000000";
char FiscalBits[17] = "0000000000000000";
bool PrinterTrouble = false;
CommandRefusal LastRefusal;

const char* const PrinterMessages[16] = {
    nullptr,
    nullptr,
    "Error Mecánico de Impresora",  // 2
    "Impresora OffLine",            // 3
    "Falta Papel del Diario",       // 4
    "Fatal Papel de Tickets",       // 5
    nullptr,
    nullptr,
    "Tapa de Slip Abierta",  // 8
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const char* const FiscalMessages[16] = {
    "Error en memoria fiscal",      // 0
    "Error en memoria de trabajo",  // 1
    nullptr,
    "Comando desconocido",                     // 3
    "Datos no validos en un campo",            // 4
    "Comando invalido para el estado actual",  // 5
    "Desborde de total",                       // 6
    "Memoria fiscal llena",                    // 7
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

namespace {

// The answer given in place of the controller's to a command too long for one frame: no
// printer condition, fiscal status "field data not valid" (bit 4). It is judged and recorded
// like a refusal by the controller, so the answer file stays one record per command line.
constexpr char TooLongAnswer[] =
    "0000\x1c"
    "0010";

// Blocks for ms milliseconds; a terminating signal ends the program meanwhile.
void PauseMs(long ms) {
    if (ms > 0) os::WaitReadable(nullptr, 0, static_cast<int>(ms));
    os::ExitIfSignalled();
}

// Blocks until ticks have passed since started.
void PaceFrom(uint32_t started, uint32_t ticks) {
    uint32_t spent = os::TickCount() - started;
    if (spent < ticks) PauseMs(static_cast<long>(ticks - spent) * 55);
}

// While a printer condition lasts, its message is logged when it starts and then once a minute.
bool QuietCondition = false;
const char* LoggedCondition = nullptr;

}  // namespace

void (*SpoolerExitHook)(int status) = nullptr;

namespace {

// Fiscal status bits 12 to 14: a document is open (a receipt, on the ticket or on the slip).
constexpr unsigned DocumentOpenBits = 0x7000;

bool DocumentOpen(const char* answer) {
    return strlen(answer) >= 9 && (static_cast<unsigned>(HexWord(answer + 5)) & DocumentOpenBits);
}

}  // namespace

void SpoolerExit(int status) {
    if (SpoolerExitHook != nullptr) SpoolerExitHook(status);
    exit(status);
}

void ResetKeepAliveCounters() {
    PaperOutCount = 1;
    BusyCount = 1;
}

int HexWord(const char* text) {
    // Four characters, a decimal digit counting as itself and anything else as its upper-case
    // code minus 55 ('A' = 10). A text shorter than four characters counts as ended by zeros.
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = static_cast<unsigned char>(*text);
        int digit = 0;
        if (c != '\0') {
            ++text;
            digit = (c >= '0' && c <= '9') ? c - '0' : toupper(c) - 55;
        }
        value = value * 16 + digit;
    }
    return value;
}

void StatusBits(unsigned value, char* text) {
    for (int i = 0; i < 16; ++i) text[15 - i] = (value >> i) & 1 ? '1' : '0';
    text[16] = '\0';
}

char* BarSeparators(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == static_cast<char>(FS)) *p = '|';
    return text;
}

namespace {

// Conditions of the fiscal status that do not stop a sale (the fiscal memory almost full, the
// clock in error), in the tester's words: kept in the status, logged once when they appear and
// once when they go.
void JudgeWarnings(unsigned fiscal) {
    static const int bits[] = {8, 11};
    std::vector<std::string> now;
    for (int bit : bits)
        if (fiscal >> bit & 1) now.push_back(ErrFiscal[bit]);
    std::vector<std::string> before = status::Snapshot().warnings;
    if (now == before) return;
    auto has = [](const std::vector<std::string>& list, const std::string& w) {
        return std::find(list.begin(), list.end(), w) != list.end();
    };
    for (const std::string& w : now)
        if (!has(before, w)) LogMessage(0, "Advertencia del controlador: %s", w.c_str());
    for (const std::string& w : before)
        if (!has(now, w)) LogMessage(0, "Ya no hay advertencia del controlador: %s", w.c_str());
    status::SetWarnings(now);
}

}  // namespace

int JudgeAnswer(char* answer) {
    size_t length = strlen(answer);
    unsigned printer = static_cast<unsigned>(HexWord(answer)) & 0xFFFF;
    unsigned fiscal = static_cast<unsigned>(HexWord(length > 5 ? answer + 5 : "")) & 0xFFFF;
    StatusBits(printer, PrinterBits);
    StatusBits(fiscal, FiscalBits);
    JudgeWarnings(fiscal);
    for (int bit = 15; bit >= 0; --bit) {
        if ((printer >> bit & 1) && PrinterMessages[bit] != nullptr) {
            if (!QuietCondition || LoggedCondition != PrinterMessages[bit])
                LogMessage(1, "%s", PrinterMessages[bit]);
            LoggedCondition = PrinterMessages[bit];
            PrinterTrouble = true;
            status::SetCondition(PrinterMessages[bit]);
            return -1;
        }
    }
    if (PrinterTrouble) {
        PrinterTrouble = false;
        LogMessage(1, "Impresor Funcionando Correctamente");
    }
    // An answer without a printer condition ends any: the status words' or a wait for paper.
    status::SetCondition("");
    LogMessage(0, "Respuesta: %s", answer);
    if ((fiscal & UnrecoverableMask) == 0) return 0;
    LogMessage(1, "Error no recuperable en impresion:");
    LastRefusal = CommandRefusal{};
    for (int bit = 15; bit >= 0; --bit)
        if ((fiscal >> bit & 1) && FiscalMessages[bit] != nullptr) {
            LogMessage(1, "%s", FiscalMessages[bit]);
            LastRefusal.reasons.push_back(FiscalMessages[bit]);
        }
    return -2;
}

std::string FormatAnswerRecord(const char* answer) {
    std::string record;
    if (KeepCommandCode) {
        record += CommandCode;
        record += '|';
    }
    record += PrinterBits;
    record += '|';
    record += FiscalBits;
    if (strlen(answer) > 9) record += answer + 9;
    record += '\n';
    return record;
}

int AppendAnswerRecord(char* answer) {
    BarSeparators(answer);
    std::string record = FormatAnswerRecord(answer);
    // The record is on the disk before the next command goes out; a full disk holds the
    // sending back until there is room again.
    for (;;) {
        bool created = false;
        os::Fd fd(open(TmpAnswerFile, O_RDWR | O_CLOEXEC));
        if (!fd.ok()) {
            fd.Reset(open(TmpAnswerFile, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            created = true;
        }
        if (!fd.ok()) {
            if (WaitForDiskSpace(TmpAnswerFile, errno)) continue;
            LogMessage(1, "No pude abrir archivo de respuestas [%s]",
                       util::ShowControls(AnswerFile).c_str());
            SpoolerExit(3);
        }
        off_t before = lseek(fd.get(), 0, SEEK_END);
        bool written =
            os::WriteText(fd.get(), record.data(), record.size()) == 0 && fsync(fd.get()) == 0;
        int saved = errno;
        if (!written && before >= 0 && ftruncate(fd.get(), before) == 0) fsync(fd.get());
        fd.Reset();
        if (written) {
            if (created) os::SyncDirectoryOf(TmpAnswerFile);
            DiskSpaceBack();
            ++RecordsWritten;
            return 0;
        }
        if (WaitForDiskSpace(TmpAnswerFile, saved)) continue;
        LogMessage(1, "No pude escribir en el archivo de respuestas [%s]: %s",
                   util::ShowControls(AnswerFile).c_str(), strerror(saved));
        SpoolerExit(3);
    }
}

namespace {

// Why the device of the open port is gone: its line hung up (a tty that reports EIO or POLLHUP,
// unplugged or its other side closed; a connection the server closed, reset or that timed out);
// empty while it is there.
std::string GoneReason() {
    if (PortHandle < 0 || !pc::ComHungUp(PortNumber)) return "";
    return pc::ComHangUpReason(PortNumber);
}

// A network line from which nothing at all came (not a byte, not a telnet command) during an
// exchange that used all its retries: a device server that lost power, or a NAT that forgot the
// connection, leaves it open and silent without a word. Three byte time-outs of quiet are
// enough; then the connection is taken for lost and opened anew. Empty otherwise, and on ttys,
// whose controller may simply be off.
constexpr uint32_t kSilentTicks = 110;  // about 6 s, a little under 3 x 40 ticks

std::string SilentReason(uint32_t exchangeStarted) {
    if (PortHandle < 0 || !pc::ComIsNetworked(PortNumber)) return "";
    uint32_t now = os::TickCount();
    uint32_t sinceHeard = now - pc::ComLastHeard(PortNumber);
    uint32_t sinceStarted = now - exchangeStarted;
    uint32_t quiet = std::min(sinceHeard, sinceStarted);
    if (quiet < kSilentTicks) return "";
    return "no llegó nada por la conexión en " + std::to_string(quiet * 55 / 1000) +
           " s: se cierra y se abre de nuevo";
}

// Closes the port and opens the same path again after firstMs, then every second (a network
// line with a back-off of 1, 2, 4, 8 s), blocking between tries; a terminating signal ends the
// program meanwhile. The port gets its speed again and keeps its sequence number, so that the
// command in flight goes out again as the same frame and the controller does not execute it
// twice.
void ReopenPort(long firstMs) {
    unsigned char sequence = Puertos[PortHandle].NroPaquete;
    CloseSpoolerPort(PortHandle);
    PortHandle = -1;
    long delay = firstMs;
    const long longest = pc::IsLineUrl(PortArgument) ? 8000 : 1000;
    for (;;) {
        PauseMs(delay);  // a terminating signal ends the program here
        std::string reason;
        int handle = OpenSpoolerPort(&reason);
        if (handle >= 0) {
            PortHandle = handle;
            break;
        }
        delay = std::clamp(delay * 2, 1000L, longest);
    }
    if (RequestedBaud != -1) SetBaudRate(PortHandle, RequestedBaud);
    Puertos[PortHandle].NroPaquete = sequence;
}

// Once the device has gone: the loss logged once, the port opened again (blocking until it is
// back), the return logged once.
void ReconnectPort(const std::string& why) {
    std::string device = pc::ComDevice(PortNumber);
    // HTTP mode refuses new jobs meanwhile, and its status says why: in force before the log
    // says it, so that whoever reads the log finds the status saying it too.
    std::string gone = "se perdió el dispositivo " + device + ": " + why;
    status::SetLineFailing(true, gone.c_str());
    LogMessage(1, "Comunicación interrumpida: se perdió el dispositivo %s: %s", device.c_str(),
               why.c_str());
    ReopenPort(1000);  // a device that just went: it takes a moment to come back
    status::SetLineFailing(false, nullptr);
    LogMessage(1, "Dispositivo %s disponible nuevamente", device.c_str());
}

}  // namespace

void CheckIdleDevice() {
    if (PortHandle < 0 || !pc::ComCheckHangUp(PortNumber)) return;
    ReconnectPort(GoneReason());
}

int SendUntilAnswered(int portHandle, const char* command, char* answer) {
    bool failed = false;
    bool goneLogged = false;
    bool silentLogged = false;
    // The printer-status request is answered with that same kind: for it, that is its answer.
    bool statusRequest = static_cast<unsigned char>(command[0]) == 0xA1;
    for (;;) {
        ResetKeepAliveCounters();
        uint32_t started = os::TickCount();
        int r = MandaPaqueteFiscal(portHandle, command, nullptr, nullptr, answer);
        if (r == FISCAL_PRINTER_STATUS && statusRequest) r = 0;
        if (r >= 0) break;
        std::string gone = GoneReason();
        if (!gone.empty() && !SingleCommandMode) {
            // The command goes out again, as the same frame, on the port opened anew.
            ReconnectPort(gone);
            portHandle = PortHandle;
            continue;
        }
        std::string silent = gone.empty() && !SingleCommandMode ? SilentReason(started) : "";
        if (!silent.empty()) {
            // A silent connection: dropped and opened again, the command in flight resent as the
            // same frame. Said once, however many connections it takes; the return is the first
            // answer.
            if (!silentLogged) {
                std::string device = pc::ComDevice(PortNumber);
                std::string why = "se perdió el dispositivo " + device + ": " + silent;
                status::SetLineFailing(true, why.c_str());
                LogMessage(1, "Error de comunicaciones con la impresora");
                LogMessage(1, "Comunicación interrumpida: se perdió el dispositivo %s: %s",
                           device.c_str(), silent.c_str());
                silentLogged = failed = true;
            }
            ReopenPort(0);  // the quiet has lasted long enough already
            portHandle = PortHandle;
            continue;
        }
        LogMessage(1, "Error de comunicaciones con la impresora");
        if (!gone.empty() && !goneLogged) {
            LogMessage(1, "Comunicación interrumpida: se perdió el dispositivo %s: %s",
                       pc::ComDevice(PortNumber).c_str(), gone.c_str());
            goneLogged = true;
        }
        if (SingleCommandMode) SpoolerExit(2);
        status::SetLineFailing(true, "Error de comunicaciones con la impresora");
        failed = true;
        // A failure normally takes the protocol's time-outs (40 ticks each); one that comes at
        // once (a line that refuses every byte) must not turn the retries into a busy loop.
        PaceFrom(started, 18);
    }
    if (failed) status::SetLineFailing(false, nullptr);
    if (silentLogged)
        LogMessage(1, "Dispositivo %s disponible nuevamente", pc::ComDevice(PortNumber).c_str());
    if (failed) LogMessage(1, "Comunicaciones OK");
    return 0;
}

void CloseOpenDocuments() {
    SendUntilAnswered(PortHandle,
                      "D\x1c \x1c"
                      "0.0\x1c"
                      "C\x1c"
                      "0",
                      AnswerText);
    SendUntilAnswered(PortHandle, "E", AnswerText);
    SendUntilAnswered(PortHandle, "J", AnswerText);
}

namespace {

// The COM number as the log names it: as typed when it is outside 1..4, never wrapped.
std::string ComName() {
    PortChoice choice;
    std::string error;
    ParsePortArgument(PortArgument.c_str(), &choice, &error);
    return choice.number.empty() || PortInRange(choice) ? std::to_string(PortNumber)
                                                        : choice.number;
}

}  // namespace

void FirstUse() {
    LogMessage(0, "A abrir COM%s", ComName().c_str());
    std::string reason;
    PortHandle = OpenSpoolerPort(&reason);
    if (PortHandle < 0) {
        LogMessage(1, "No pude abrir COM%s", ComName().c_str());
        if (!reason.empty()) LogMessage(1, "%s", reason.c_str());
        SpoolerExit(5);
    }
    if (SearchAllSpeeds) {
        if (SearchPrn(PortHandle, &RequestedBaud) != 0) {
            LogMessage(1, "No se ha detectado al controlador a ninguna velocidad posible\n");
            SpoolerExit(1);
        }
        LogMessage(1, "Controlador detectado a %ld baudios\n", RequestedBaud);
    }
    if (RequestedBaud != -1) {
        // On a raw network line the speed is the server's: said once, and the run goes on.
        std::string fixed = FixedSpeedText(PortArgument, "-v " + std::to_string(RequestedBaud));
        if (!fixed.empty()) LogMessage(1, "Aviso: %s", fixed.c_str());
        SetBaudRate(PortHandle, RequestedBaud);
    }
    PortOpened = true;
    // A restart that takes up a command in flight sends it first, as the same frame: anything
    // sent before it would make the controller forget it and execute it again.
    if (Resume.sendRecord == 0) {
        SendUntilAnswered(PortHandle, "*", AnswerText);
        SendUntilAnswered(PortHandle, "*", AnswerText);
    }
    // A file taken up after a restart keeps its open document. One taken up while the documents
    // were being closed after a refusal closes them if the status request still finds one open.
    if (!SingleCommandMode &&
        (!Resume.active || (Resume.closeDocuments && DocumentOpen(AnswerText))))
        CloseOpenDocuments();
    Resume.closeDocuments = false;
}

namespace {

// documentOpen: the controller's last answer says a document is open. Only then are the
// closing commands sent: a sale missing a line must not print as complete, but a line refused
// with no document open (a file of junk) costs no exchange.
void Unrecoverable(bool documentOpen) {
    AppendAnswerRecord(AnswerText);
    LastRefusal.record = RecordsWritten;
    LastRefusal.code = CommandCode;
    if (!SingleCommandMode && documentOpen) {
        JournalClosing(RecordsWritten);
        CloseOpenDocuments();
        LastRefusal.documentsClosed = true;
    }
    if (!SpoolerMode) {
        JournalAnswered();
        ReplaceAnswerOrExit(AnswerFile);
        JournalClear();
        SpoolerExit(6);
    }
}

// Status requests at a steady pace, about two a second, until the condition clears; its
// message is logged once when it starts and once a minute while it lasts.
void WaitOutPrinterCondition() {
    LogMessage(0, "Esperando que se solucione el error...");
    uint32_t since = os::TickCount();
    int minutes = 1;
    QuietCondition = true;
    uint32_t lastPoll = 0;
    bool first = true;
    do {
        if (!first) PaceFrom(lastPoll, 9);
        first = false;
        lastPoll = os::TickCount();
        SendUntilAnswered(PortHandle, "*", AnswerText);
        if (os::TickCount() - since >= static_cast<uint32_t>(minutes) * 1092u) {
            if (LoggedCondition != nullptr)
                LogMessage(1, "%s desde hace %d min", LoggedCondition, minutes);
            ++minutes;
        }
    } while (JudgeAnswer(AnswerText) != 0);
    QuietCondition = false;
}

}  // namespace

int RefuseCommand(char code) {
    if (!PortOpened) FirstUse();
    // The answer made up here says nothing of the controller's documents: the controller's own
    // last answer (still in AnswerText) does.
    bool documentOpen = DocumentOpen(AnswerText);
    CommandCode = code;
    snprintf(AnswerText, sizeof AnswerText, "%s", TooLongAnswer);
    JudgeAnswer(AnswerText);
    Unrecoverable(documentOpen);
    return -2;
}

int ExecuteCommand(char* command) {
    if (!PortOpened) FirstUse();
    command[strcspn(command, "\n")] = '\0';
    command[strcspn(command, "\r")] = '\0';

    int length = static_cast<int>(strlen(command));
    if (length > MaxCommandLength()) {
        LogMessage(1, "Comando demasiado largo (%d caracteres, máximo %d): no enviado", length,
                   MaxCommandLength());
        return RefuseCommand(command[0]);
    }

    int record = RecordsWritten + 1;
    int r = -1;
    if (Resume.waitRecord == record) {
        // Taken up after a restart: the command was answered, the printer condition waited.
        Resume.waitRecord = 0;
        CommandCode = command[0];
    } else {
        if (Resume.sendRecord == record)
            Puertos[PortHandle].NroPaquete = static_cast<unsigned char>(Resume.sequence);
        Resume.sendRecord = 0;
        JournalSend(record, Puertos[PortHandle].NroPaquete);
        SendUntilAnswered(PortHandle, command, AnswerText);
        CommandCode = command[0];
        BarSeparators(command);
        LogMessage(0, "Comando completado: %s", command);
        r = JudgeAnswer(AnswerText);
    }
    if (r == 0) {
        AppendAnswerRecord(AnswerText);
    } else if (r == -2) {
        Unrecoverable(DocumentOpen(AnswerText));
        return -2;
    } else {
        JournalWait(record);
        WaitOutPrinterCondition();
        AppendAnswerRecord(AnswerText);
    }
    return 0;
}
