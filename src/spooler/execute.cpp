// Command execution: the first-use steps on the port, sending until answered, judging the two
// status words, waiting out printer conditions, and each answer's record; what happens is told to
// the executor's observer.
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
#include "fiscal/port.h"
#include "portsel/portsel.h"
#include "protocol/status_texts.h"
#include "spooler/answers.h"
#include "spooler/executor.h"
#include "spooler/parts.h"
#include "spooler/spooler.h"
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

namespace {

// The answer given in place of the controller's to a command too long for one frame: no
// printer condition, fiscal status "field data not valid" (bit 4). It is judged and recorded
// like a refusal by the controller, so the answer file stays one record per command line.
constexpr char TooLongAnswer[] =
    "0000\x1c"
    "0010";

// Blocks until ticks have passed since started.
void PaceFrom(uint32_t started, uint32_t ticks) {
    uint32_t spent = os::TickCount() - started;
    if (spent < ticks) PauseMs(static_cast<long>(ticks - spent) * 55);
}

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

void PauseMs(long ms) {
    if (ms > 0) os::WaitReadable(nullptr, 0, static_cast<int>(ms));
    os::ExitIfSignalled();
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

Executor::Executor(ExecutionObserver& observer, Journal& journal, AnswerDelivery& answers,
                   Reconnection& line)
    : observer_(observer), journal_(journal), answers_(answers), line_(line) {}

std::vector<std::string> UnrecoverableReasons(unsigned fiscal) {
    std::vector<std::string> reasons;
    for (int bit = 15; bit >= 0; --bit)
        if ((fiscal & UnrecoverableMask) >> bit & 1) reasons.push_back(FiscalMessages[bit]);
    return reasons;
}

void Executor::TellCondition(const std::string& text) {
    observer_.Condition(text);
}

// Conditions of the fiscal status that do not stop a sale (the fiscal memory almost full, the
// clock in error), in the tester's words: told whenever they change, logged once when they
// appear and once when they go.
void Executor::JudgeWarnings(unsigned fiscal) {
    static const int bits[] = {8, 11};
    std::vector<std::string> now;
    for (int bit : bits)
        if (fiscal >> bit & 1) now.push_back(ErrFiscal[bit]);
    if (now == warnings_) return;
    auto has = [](const std::vector<std::string>& list, const std::string& w) {
        return std::find(list.begin(), list.end(), w) != list.end();
    };
    for (const std::string& w : now)
        if (!has(warnings_, w)) LogMessage(0, "Advertencia del controlador: %s", w.c_str());
    for (const std::string& w : warnings_)
        if (!has(now, w)) LogMessage(0, "Ya no hay advertencia del controlador: %s", w.c_str());
    warnings_ = now;
    observer_.Warnings(now);
}

int Executor::Judge(char* answer) {
    size_t length = strlen(answer);
    unsigned printer = static_cast<unsigned>(HexWord(answer)) & 0xFFFF;
    unsigned fiscal = static_cast<unsigned>(HexWord(length > 5 ? answer + 5 : "")) & 0xFFFF;
    printer_ = printer;
    fiscal_ = fiscal;
    reasons_.clear();
    StatusBits(printer, PrinterBits);
    StatusBits(fiscal, FiscalBits);
    JudgeWarnings(fiscal);
    for (int bit = 15; bit >= 0; --bit) {
        if ((printer >> bit & 1) && PrinterMessages[bit] != nullptr) {
            if (!quietCondition_ || loggedCondition_ != PrinterMessages[bit])
                LogMessage(1, "%s", PrinterMessages[bit]);
            loggedCondition_ = PrinterMessages[bit];
            PrinterTrouble = true;
            TellCondition(PrinterMessages[bit]);
            return verdict_ = -1;
        }
    }
    if (PrinterTrouble) {
        PrinterTrouble = false;
        LogMessage(1, "Impresor Funcionando Correctamente");
    }
    // An answer without a printer condition ends any: the status words' or a wait for paper.
    TellCondition("");
    LogMessage(0, "Respuesta: %s", answer);
    if ((fiscal & UnrecoverableMask) == 0) return verdict_ = 0;
    LogMessage(1, "Error no recuperable en impresion:");
    reasons_ = UnrecoverableReasons(fiscal);
    for (const std::string& reason : reasons_) LogMessage(1, "%s", reason.c_str());
    return verdict_ = -2;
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

int Executor::AppendRecord(char* answer) {
    RecordedAnswer recorded;
    recorded.code = CommandCode;
    recorded.printer = printer_;
    recorded.fiscal = fiscal_;
    // The result fields as they came, before the separators become bars.
    std::vector<std::string> parts;
    for (const char* p = answer;;) {
        const char* fs = strchr(p, FS);
        parts.emplace_back(p, fs != nullptr ? static_cast<size_t>(fs - p) : strlen(p));
        if (fs == nullptr) break;
        p = fs + 1;
    }
    if (parts.size() > 2) recorded.fields.assign(parts.begin() + 2, parts.end());
    BarSeparators(answer);
    std::string record = FormatAnswerRecord(answer);
    journal_.AppendRecord(record);
    record.pop_back();
    recorded.line = std::move(record);
    recorded.record = journal_.records();
    recorded.unrecoverable = verdict_ == -2;
    if (recorded.unrecoverable) recorded.reasons = reasons_;
    recorded_ = std::move(recorded);
    // An unrecoverable answer is told once the closing that follows it is done.
    if (!recorded_.unrecoverable) observer_.Recorded(recorded_);
    return 0;
}

int Executor::SendUntilAnswered(int portHandle, const char* command, char* answer) {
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
        std::string gone = line_.GoneReason();
        if (!gone.empty() && !SingleCommandMode) {
            // The command goes out again, as the same frame, on the port opened anew.
            line_.Reconnect(gone);
            portHandle = PortHandle;
            continue;
        }
        std::string silent = gone.empty() && !SingleCommandMode ? line_.SilentReason(started) : "";
        if (!silent.empty()) {
            // A silent connection: dropped and opened again, the command in flight resent as the
            // same frame. Said once, however many connections it takes; the return is the first
            // answer.
            if (!silentLogged) {
                std::string device = PortDevice(PortHandle);
                std::string why = "se perdió el dispositivo " + device + ": " + silent;
                observer_.LineState(true, why);
                LogMessage(1, "Error de comunicaciones con la impresora");
                LogMessage(1, "Comunicación interrumpida: se perdió el dispositivo %s: %s",
                           device.c_str(), silent.c_str());
                silentLogged = failed = true;
            }
            line_.Reopen(0);  // the quiet has lasted long enough already
            portHandle = PortHandle;
            continue;
        }
        LogMessage(1, "Error de comunicaciones con la impresora");
        if (!gone.empty() && !goneLogged) {
            LogMessage(1, "Comunicación interrumpida: se perdió el dispositivo %s: %s",
                       PortDevice(PortHandle).c_str(), gone.c_str());
            goneLogged = true;
        }
        if (SingleCommandMode) SpoolerExit(2);
        observer_.LineState(true, "Error de comunicaciones con la impresora");
        failed = true;
        // A failure normally takes the protocol's time-outs (40 ticks each); one that comes at
        // once (a line that refuses every byte) must not turn the retries into a busy loop.
        PaceFrom(started, 18);
    }
    if (failed) observer_.LineState(false, "");
    if (silentLogged)
        LogMessage(1, "Dispositivo %s disponible nuevamente", PortDevice(PortHandle).c_str());
    if (failed) LogMessage(1, "Comunicaciones OK");
    return 0;
}

void Executor::CloseOpenDocuments() {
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

void Executor::FirstUse() {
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
    ResumePoint& resume = journal_.resume();
    // A restart that takes up a command in flight sends it first, as the same frame: anything
    // sent before it would make the controller forget it and execute it again.
    if (resume.sendRecord == 0) {
        SendUntilAnswered(PortHandle, "*", AnswerText);
        SendUntilAnswered(PortHandle, "*", AnswerText);
    }
    // A file taken up after a restart keeps its open document. One taken up while the documents
    // were being closed after a refusal closes them if the status request still finds one open.
    if (!SingleCommandMode &&
        (!resume.active || (resume.closeDocuments && DocumentOpen(AnswerText))))
        CloseOpenDocuments();
    resume.closeDocuments = false;
}

// documentOpen: the controller's last answer says a document is open. Only then are the
// closing commands sent: a sale missing a line must not print as complete, but a line refused
// with no document open (a file of junk) costs no exchange.
void Executor::Unrecoverable(bool documentOpen) {
    AppendRecord(AnswerText);
    if (!SingleCommandMode && documentOpen) {
        journal_.Closing(journal_.records());
        CloseOpenDocuments();
        recorded_.documentsClosed = true;
    }
    observer_.Recorded(recorded_);
    if (!SpoolerMode) {
        journal_.Answered();
        answers_.ReplaceOrExit(AnswerFile);
        journal_.Clear();
        SpoolerExit(6);
    }
}

// Status requests at a steady pace, about two a second, until the condition clears; its
// message is logged once when it starts and once a minute while it lasts.
void Executor::WaitOutPrinterCondition() {
    LogMessage(0, "Esperando que se solucione el error...");
    uint32_t since = os::TickCount();
    int minutes = 1;
    quietCondition_ = true;
    uint32_t lastPoll = 0;
    bool first = true;
    do {
        if (!first) PaceFrom(lastPoll, 9);
        first = false;
        lastPoll = os::TickCount();
        SendUntilAnswered(PortHandle, "*", AnswerText);
        if (os::TickCount() - since >= static_cast<uint32_t>(minutes) * 1092u) {
            if (loggedCondition_ != nullptr)
                LogMessage(1, "%s desde hace %d min", loggedCondition_, minutes);
            ++minutes;
        }
    } while (Judge(AnswerText) != 0);
    quietCondition_ = false;
}

int Executor::Refuse(char code) {
    if (!PortOpened) FirstUse();
    // The answer made up here says nothing of the controller's documents: the controller's own
    // last answer (still in AnswerText) does.
    bool documentOpen = DocumentOpen(AnswerText);
    CommandCode = code;
    snprintf(AnswerText, sizeof AnswerText, "%s", TooLongAnswer);
    Judge(AnswerText);
    Unrecoverable(documentOpen);
    return -2;
}

int Executor::Execute(char* command) {
    if (!PortOpened) FirstUse();
    command[strcspn(command, "\n")] = '\0';
    command[strcspn(command, "\r")] = '\0';

    int length = static_cast<int>(strlen(command));
    if (length > MaxCommandLength()) {
        LogMessage(1, "Comando demasiado largo (%d caracteres, máximo %d): no enviado", length,
                   MaxCommandLength());
        return Refuse(command[0]);
    }

    ResumePoint& resume = journal_.resume();
    int record = journal_.records() + 1;
    int r = -1;
    if (resume.waitRecord == record) {
        // Taken up after a restart: the command was answered, the printer condition waited.
        resume.waitRecord = 0;
        CommandCode = command[0];
    } else {
        if (resume.sendRecord == record)
            SetPacketNumber(PortHandle, static_cast<unsigned char>(resume.sequence));
        resume.sendRecord = 0;
        journal_.Send(record, PacketNumber(PortHandle));
        SendUntilAnswered(PortHandle, command, AnswerText);
        CommandCode = command[0];
        BarSeparators(command);
        LogMessage(0, "Comando completado: %s", command);
        r = Judge(AnswerText);
    }
    if (r == 0) {
        AppendRecord(AnswerText);
    } else if (r == -2) {
        Unrecoverable(DocumentOpen(AnswerText));
        return -2;
    } else {
        journal_.Wait(record);
        WaitOutPrinterCondition();
        AppendRecord(AnswerText);
    }
    return 0;
}

void Executor::KeepAlive(int controlByte) {
    if (controlByte == DC4) {
        // The controller holds its answer back for paper: the printer condition from the first
        // mark on, in the log's words, until an answer comes (Judge) or printing goes on (DC2).
        // A condition of the status words, more precise, stays as it is.
        if (!PrinterTrouble) TellCondition(PaperOutNotice);
        PaperOutCount = static_cast<int16_t>(PaperOutCount + 1);
        if (PaperOutCount % 10 == 0) LogMessage(1, "%s", PaperOutNotice);
    } else if (controlByte == DC2) {
        if (!PrinterTrouble) TellCondition("");
        BusyCount = static_cast<int16_t>(BusyCount + 1);
        if (BusyCount % 30 == 0) LogMessage(1, "Impresor Ocupado...");
    }
}

// ---- The mandated functions, for the parts in use ----

int ExecuteCommand(char* command) {
    return SpoolerParts::Current().executor.Execute(command);
}

int RefuseCommand(char code) {
    return SpoolerParts::Current().executor.Refuse(code);
}

void FirstUse() {
    SpoolerParts::Current().executor.FirstUse();
}

int SendUntilAnswered(int portHandle, const char* command, char* answer) {
    return SpoolerParts::Current().executor.SendUntilAnswered(portHandle, command, answer);
}

void CloseOpenDocuments() {
    SpoolerParts::Current().executor.CloseOpenDocuments();
}

int JudgeAnswer(char* answer) {
    return SpoolerParts::Current().executor.Judge(answer);
}

int AppendAnswerRecord(char* answer) {
    return SpoolerParts::Current().executor.AppendRecord(answer);
}

void SpoolerKeepAlive(int controlByte, int portHandle) {
    (void)portHandle;
    SpoolerParts::Current().executor.KeepAlive(controlByte);
}

void CheckIdleDevice() {
    SpoolerParts::Current().line.CheckIdle();
}
