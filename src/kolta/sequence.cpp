// Command sequences: recording the commands the operator builds into a DOS text file, one
// command a line, and playing such a file back any number of times.
#include "kolta/kolta.h"

#include "fiscal/packet_limits.h"
#include "util/console.h"
#include "util/dosfile.h"
#include "util/fileio.h"
#include "util/split.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <string>
#include <cstring>
#include <unistd.h>

namespace {

int recordFd = -1;        // the sequence being recorded
std::string recordName;   // its name
os::TextReader playFile;  // the sequence being played
// The name as typed (code page 437) becomes a file name in the system's UTF-8.
char Filename[300 * 3];

const char* FileNameFromTyped(const char* typed) {
    os::Cp437ToUtf8(typed, Filename, sizeof Filename);
    return Filename;
}

int16_t Times(const char* answer, int len) {
    if (len == 0) return 1;
    long v = LeadingDecimal(answer);
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    return static_cast<int16_t>(v);
}

}  // namespace

int WriteSequenceLine(const char* command) {
    if (os::WriteText(recordFd, command, std::strlen(command)) < 0) return -1;
    return os::WriteText(recordFd, "\n", 1);
}

const char* RecordingName() {
    return recordFd >= 0 ? recordName.c_str() : "";
}

void CloseRecording() {
    if (recordFd >= 0) ::close(recordFd);
    recordFd = -1;
    recordName.clear();
    Programming = 0;
}

void EndPlaying() {
    playFile.Close();
    Playing = 0;
}

void ProgramSequence() {
    int len;
    const char* name = FileNameFromTyped(Ask("Nombre del archivo a grabar : \n", &len));
    if (os::FileExists(name)) {
        ShowLine("Atencion !!! El Archivo \"%s\" ya existe ...\n", name);
        ShowLine("Desea sobre-escribirlo ?: <S: si - Otro: No>: \n");
        int key = Getch();
        if (key == 0) Getch();
        if (std::tolower(key) != 's') return;
        os::DeleteFile(name);
    }
    ClearScreen();
    CloseRecording();  // a recording under way ends before the next file opens
    recordFd = os::OpenFile(name, os::kOpenWrite | os::kOpenCreate | os::kOpenTruncate);
    if (recordFd < 0) {
        int err = errno;
        ShowLine("No se puede Abrir el Archivo \"%s\"\n", name);
        ShowLine("%s\n", std::strerror(err));
        WaitKey("Presione una tecla para continuar...\n");
        return;
    }
    recordName = name;
    Programming = 1;
}

void PlaySequence() {
    if (Programming) {
        CloseRecording();
        ShowLine("\n\n\nSecuencia programada. Presione una tecla para continuar...\n");
        WaitKey(nullptr);
        return;
    }
    int len;
    const char* name = FileNameFromTyped(Ask("Nombre del archivo a reproducir : ", &len));
    if (!os::FileExists(name)) {
        ShowLine("\n\nNo existe el archivo <%s>. Presione una tecla para continuar...\n", name);
        WaitKey(nullptr);
        return;
    }
    char* answer =
        Ask("\nIngrese Numero de repeticiones o presione <enter> \npara ejecutar 1 vez : ", &len);
    int16_t times = Times(answer, len);
    if (!playFile.Open(name)) {
        int err = errno;
        ShowLine("No se puede Abrir el Archivo <%s>. \nPresione una tecla para continuar...\n",
                 name);
        ShowLine("%s\n", std::strerror(err));
        WaitKey(nullptr);
        Playing = 0;
        return;
    }
    Playing = 1;
    // Room for the longest command the tester builds (511 bytes), its line end and the NUL,
    // so that every recorded line plays back whole.
    char TempBuff[sizeof CommandBuff + 2];
    char* field[1];
    bool failed = false;
    for (; times > 0 && !failed; --times) {
        playFile.Rewind();
        int line = 0;
        bool lineStart = true;
        while (!failed && playFile.ReadLine(TempBuff, sizeof TempBuff)) {
            size_t n = std::strlen(TempBuff);
            if (lineStart) ++line;
            lineStart = n > 0 && TempBuff[n - 1] == '\n';
            bool cut = !lineStart && n + 1 == sizeof TempBuff;  // a longer line, read in pieces
            if (n > 0 && TempBuff[n - 1] == '\n') TempBuff[n - 1] = '\0';
            KeepAliveCounter = 0;
            const char* previous = util::setfs(nullptr);
            util::split(TempBuff, field, 1);  // trailing blanks and line ends go
            util::setfs(previous);
            int length = static_cast<int>(std::strlen(TempBuff));
            if (length > MaxCommandLength()) {
                // The library could not frame it: said as such, and the replay ends here.
                ShowLine(
                    "La línea %d de <%s> tiene %s%d bytes y un paquete lleva %d como máximo: no se "
                    "envía.\n",
                    line, name, cut ? "más de " : "", length, MaxCommandLength());
                failed = true;
            } else if (TempBuff[0] && SendFiscalCommand(TempBuff, nullptr) < 0) {
                failed = true;
            }
        }
    }
    playFile.Close();
    ShowLine("\nSecuencia ejecutada.\n");
    WaitKey("Presione una tecla para continuar...\n");
    Playing = 0;
}
