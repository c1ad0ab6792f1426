// File mode and single-command mode: sending the lines of a command file, once or over and over,
// or the one command of the command line; and the keep-alive notices of every mode.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fiscal/fiscal.h"
#include "spooler/spooler.h"
#include "util/console.h"
#include "util/dosfile.h"
#include "util/os.h"
#include "util/split.h"

bool SingleCommandMode = false;
bool SpoolerMode = false;
std::string AnswerFile;
int16_t PaperOutCount = 1;
int16_t BusyCount = 1;

void SpoolerKeepAlive(int controlByte, int portHandle) {
    (void)portHandle;
    if (controlByte == DC4) {
        PaperOutCount = static_cast<int16_t>(PaperOutCount + 1);
        if (PaperOutCount % 10 == 0) LogMessage(1, "Falta Papel...");
    } else if (controlByte == DC2) {
        BusyCount = static_cast<int16_t>(BusyCount + 1);
        if (BusyCount % 30 == 0) LogMessage(1, "Impresor Ocupado...");
    }
}

int SendCommandFile(const char* path, const char* answerPath) {
    AnswerFile = AnswerFileName(answerPath != nullptr ? answerPath : path);
    if (os::FileExists(TmpAnswerFile)) os::DeleteFile(TmpAnswerFile);
    if (os::FileExists(AnswerFile.c_str())) os::DeleteFile(AnswerFile.c_str());

    os::TextReader reader;
    if (!reader.Open(path)) {
        int saved = errno;
        LogMessage(1, "Error abriendo %s", path);
        LogMessage(1, "%s: %s", path, strerror(saved));
        SpoolerExit(4);
    }
    LogMessage(0, "Enviando contenido de %s", path);

    const char* previous = util::setfs(nullptr);
    char piece[512];
    std::string line;
    for (;;) {
        // A line is read in pieces of at most 511 characters and sent whole: a piece of a
        // line must never go out as a command of its own.
        line.clear();
        bool more = false;
        while ((more = reader.ReadLine(piece, sizeof piece))) {
            line += piece;
            if (!line.empty() && line.back() == '\n') break;
        }
        if (line.empty() && !more) break;
        char* field[1];
        if (util::split(line.data(), field, 1) > 0) ExecuteCommand(field[0]);
    }
    util::setfs(previous);

    LogMessage(0, "Archivo %s finalizado", path);
    reader.Close();
    return 0;
}

void RunSingleCommand(const char* command) {
    SingleCommandMode = true;
    AnswerFile = "respuesta.ans";
    std::string text = command;
    ExecuteCommand(text.data());
    PutAnswerInPlace(AnswerFile);
}

void RunFileMode(const char* file, bool repeat) {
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
    LogMessage(0, "Dejando %s a disposición del usuario", AnswerFile.c_str());
    PutAnswerInPlace(AnswerFile);
    LogMessage(0, "Fin de la operación con archivo %s", file);
}
