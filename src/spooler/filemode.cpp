// File mode and single-command mode: sending the lines of a command file, once or over and over,
// or the one command of the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fiscal/fiscal.h"
#include "spooler/observer.h"
#include "spooler/parts.h"
#include "spooler/spooler.h"
#include "util/codepage.h"
#include "util/console.h"
#include "util/dosfile.h"
#include "util/escape.h"
#include "util/fileinfo.h"
#include "util/os.h"

bool SingleCommandMode = false;
bool SpoolerMode = false;
std::string AnswerFile;
int16_t PaperOutCount = 1;
int16_t BusyCount = 1;

namespace {

// With -e utf-8 a command line is UTF-8 and goes out in code page 437, the controller's. A line
// that is not well-formed UTF-8, or holds a character the code page lacks, is refused (*why
// says which) rather than sent garbled: printed paper cannot be taken back.
bool LineToCp437(std::string* line, std::string* why) {
    std::string cp437, what;
    if (!util::Utf8ToCp437(*line, &cp437, &what)) {
        *why = "tiene " + what;
        return false;
    }
    *line = std::move(cp437);
    return true;
}

// A refused line is the last error the status shows.
void Refused(int number, const std::string& shownPath, const std::string& why) {
    SpoolerParts::Current().status.SetLastError("Linea " + std::to_string(number) + " de " +
                                                shownPath + ": " + why);
}

// Watches the answers to a file's lines: the last one recorded says why a line was refused.
class LineWatch : public ObserverRelay {
public:
    void Recorded(const RecordedAnswer& answer) override {
        last = answer;
        ObserverRelay::Recorded(answer);
    }
    RecordedAnswer last;
};

}  // namespace

void SendLines(os::TextReader* reader, const char* path, int skip) {
    // The name as the log shows it: a control byte in it cannot make a log line of its own.
    std::string shown = util::ShowControls(path);
    LineWatch watch;
    ObserverInFront front(SpoolerParts::Current().observer, watch);
    LogMessage(0, "Enviando contenido de %s", shown.c_str());
    static const char blanks[] = " \t\r\n\f\x1a";
    std::string line;
    int number = 0, commands = 0;
    while (reader->ReadLine(&line)) {
        ++number;
        // A byte order mark before the first line is no part of the command.
        if (number == 1 && CommandFilesUtf8 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        // A line of blanks and NUL bytes alone (the end of a UTF-16 file) holds no command.
        if (line.find_first_not_of(blanks, 0, sizeof blanks) == std::string::npos) continue;
        size_t last = line.find_last_not_of(blanks, std::string::npos, sizeof blanks - 1);
        line.erase(last + 1);
        line.erase(0, line.find_first_not_of(blanks, 0, sizeof blanks - 1));
        if (++commands <= skip) continue;  // answered before a restart
        // NUL, STX and ETX cannot travel inside a frame: the line is refused, not merged with
        // another or cut.
        size_t bad = line.find_first_of(std::string("\0\x02\x03", 3));
        if (bad != std::string::npos) {
            const char* name = line[bad] == '\0' ? "NUL" : line[bad] == '\x02' ? "STX" : "ETX";
            LogMessage(1, "Linea %d de %s: contiene un byte %s: no enviada", number, shown.c_str(),
                       name);
            Refused(number, shown, std::string("contiene un byte ") + name);
            RefuseCommand(line[0]);
            continue;
        }
        std::string why;
        if (CommandFilesUtf8 && !LineToCp437(&line, &why)) {
            LogMessage(1, "Linea %d de %s: %s: no enviada", number, shown.c_str(), why.c_str());
            Refused(number, shown, why);
            RefuseCommand(line[0]);
            continue;
        }
        if (ExecuteCommand(line.data()) == -2) {
            std::string reasons;
            for (const std::string& r : watch.last.reasons)
                reasons += (reasons.empty() ? "" : ", ") + r;
            Refused(number, shown, reasons);
        }
    }
    if (reader->TextAfterCtrlZ())
        LogMessage(1, "%s: lo que sigue al Ctrl-Z despues de la linea %d no se envia",
                   shown.c_str(), number);
    LogMessage(0, "Archivo %s finalizado", shown.c_str());
}

int SendCommandFile(const char* path, const char* answerPath) {
    Journal& journal = SpoolerParts::Current().journal;
    AnswerFile = AnswerFileName(answerPath != nullptr ? answerPath : path);
    if (AnswerNameReserved(AnswerFile)) {
        LogMessage(1,
                   "No se envia %s: su respuesta %s tendria un nombre que Windows reserva para "
                   "un dispositivo",
                   util::ShowControls(path).c_str(), util::ShowControls(AnswerFile).c_str());
        SpoolerExit(4);
    }
    bool resuming = journal.resume().active;
    if (!resuming && os::FileExists(AnswerFile.c_str())) os::DeleteFile(AnswerFile.c_str());

    os::TextReader reader;
    if (!reader.Open(path)) {
        int saved = errno;
        LogMessage(1, "Error abriendo %s", util::ShowControls(path).c_str());
        LogMessage(1, "%s: %s", util::ShowControls(path).c_str(), strerror(saved));
        SpoolerExit(4);
    }
    if (!resuming) journal.Begin('f', path, "-", AnswerFile);
    SendLines(&reader, path, journal.resume().skipRecords);
    journal.resume() = ResumePoint{};
    reader.Close();
    return 0;
}

void RunSingleCommand(const char* command) {
    SpoolerParts& parts = SpoolerParts::Current();
    SingleCommandMode = true;
    AnswerFile = "respuesta.ans";
    JournalState state;
    if (parts.journal.Load(&state)) {
        RefuseIfOtherModesWork(state, 'f');
        parts.journal.Clear();
    }
    parts.journal.ResetAnswers();
    std::string text = command;
    ExecuteCommand(text.data());
    parts.answers.ReplaceOrExit(AnswerFile);
}

void RunFileMode(const char* file, bool repeat) {
    SpoolerParts& parts = SpoolerParts::Current();
    Journal& journal = parts.journal;
    JournalState state;
    if (journal.Load(&state)) {
        RefuseIfOtherModesWork(state, 'f');
        os::FileInfo st;
        if (state.readPath == file && os::LookThrough(file, &st) == 0 &&
            SameFile(state.identity, st)) {
            // The same file, unchanged, after a run that did not end: taken up where it was.
            AnswerFile = state.answerPath;
            if (state.answered) {
                if (os::FileExists(TmpAnswerFile)) {
                    journal.Recover(state);
                    parts.answers.ReplaceOrExit(AnswerFile);
                }
                journal.Clear();
                LogMessage(0, "Fin de la operación con archivo %s",
                           util::ShowControls(file).c_str());
                return;
            }
            journal.PlanResume(state, journal.Recover(state));
            LogMessage(1, "Se retoma el envio de %s despues de %d respuestas",
                       util::ShowControls(file).c_str(), journal.resume().skipRecords);
        } else {
            journal.Clear();
        }
    }
    for (;;) {
        SendCommandFile(file);
        if (!repeat) break;
        printf("Presione una tecla o <ESC> para finalizar...\n");
        fflush(stdout);
        // One key without echo; the end of the input counts as ESC.
        os::ConsoleOpen();
        int key = os::Getch();
        os::ConsoleClose();
        if (key == 27) break;
    }
    LogMessage(0, "Dejando %s a disposición del usuario", util::ShowControls(AnswerFile).c_str());
    journal.Answered();
    parts.answers.ReplaceOrExit(AnswerFile);
    journal.Clear();
    LogMessage(0, "Fin de la operación con archivo %s", util::ShowControls(file).c_str());
}
