// The spooler's command line and its three modes: one command (-c), a command file once or over
// and over (-f, -r), and the endless watch of a command directory (-s).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "fiscal/fiscal.h"
#include "portsel/portsel.h"
#include "spooler/spooler.h"
#include "util/dosfile.h"
#include "util/getopt.h"
#include "util/os.h"
#include "util/split.h"

int16_t PortNumber = 1;
std::string PortArgument = "1";
long RequestedBaud = -1;
bool SearchAllSpeeds = false;
bool TraceProtocol = false;
std::string LogFileName = "spooler.log";
bool KeepCommandCode = false;
const char* CommandDir = nullptr;
const char* AnswerDir = nullptr;
bool SingleCommandMode = false;
bool SpoolerMode = false;
std::string AnswerFile;
int16_t PaperOutCount = 1;
int16_t BusyCount = 1;

namespace {

constexpr const char* Usage =
    "\n"
    "Utilitario para transmitir comandos a controladores fiscales ZEDRIN\n"
    "\n"
    "Uso: %s [-p port] [-v velocidad] [-c comando] [-f archivo] [-s dircom] [-a dirresp] [-l] [-r] [-t]\n"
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
    "\n";

// ---- Keys ----

struct termios SavedTerminal;
bool TerminalRaw = false;

void RestoreTerminal() {
    if (TerminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalRaw = false;
}

// One key without echo on a terminal; otherwise one byte of standard input, the end of the
// input counting as ESC. Blocks; a terminating signal ends the program meanwhile.
int ReadKey() {
    static bool hooked = false;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &SavedTerminal) == 0) {
        if (!hooked) {
            atexit(RestoreTerminal);
            hooked = true;
        }
        struct termios raw = SavedTerminal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) TerminalRaw = true;
    }
    // A terminal is read through a non-blocking descriptor of its own: a key it has announced
    // can vanish before it is read (Ctrl-C flushes the typed input), and a blocking read would
    // then wait past the interrupt it raised.
    int input = STDIN_FILENO;
    const char* terminal = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
    if (terminal != nullptr) {
        int fd = open(terminal, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) input = fd;
    }
    unsigned char c = 27;
    for (;;) {
        os::WaitReadable(&input, 1, -1);
        os::ExitIfSignalled();
        ssize_t n = read(input, &c, 1);
        if (n == 1) break;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        c = 27;
        break;
    }
    if (input != STDIN_FILENO) close(input);
    RestoreTerminal();
    return c;
}

// ---- Directory scan ----

DIR* ScanDir = nullptr;
int ScanError = 0;      // errno of the last directory that could not be opened, or 0

std::string Lower(const char* name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// ---- Spooler mode's wait: one second, or less when a file is closed in or moved into the
// command directory ----

struct DirectoryWatch {
    int fd = -1;
    int wd = -1;
};

void WatchDirectory(DirectoryWatch* w) {
    if (w->fd < 0) w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd >= 0 && w->wd < 0)
        w->wd = inotify_add_watch(w->fd, CommandDir, IN_CLOSE_WRITE | IN_MOVED_TO);
}

// Reads the pending events; true when one of them names a file the scan would take.
bool DrainEvents(DirectoryWatch* w) {
    alignas(struct inotify_event) char buf[4096];
    bool relevant = false;
    for (;;) {
        ssize_t n = read(w->fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<struct inotify_event*>(p);
            if (e->mask & IN_IGNORED) w->wd = -1;   // the directory went away
            if (e->len > 0 && e->name[0] != '.' && Lower(e->name).find(".ans") == std::string::npos)
                relevant = true;
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    return relevant;
}

void WaitForCommandFiles(DirectoryWatch* w) {
    int count = w->fd >= 0 && w->wd >= 0 ? 1 : 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsed >= 1000) return;
        int r = os::WaitReadable(&w->fd, count, static_cast<int>(1000 - elapsed));
        os::ExitIfSignalled();
        if (r < 0) return;
        if (DrainEvents(w)) return;
        if (w->wd < 0) count = 0;
    }
}

[[noreturn]] void RunSpoolerMode() {
    SpoolerMode = true;
    DirectoryWatch watch;
    bool scanFailed = false;
    for (;;) {
        WatchDirectory(&watch);
        std::string lower, real;
        bool found = FirstCommandFile(CommandDir, &lower, &real);
        if (ScanError != 0) {
            // Said once, not every second; the directory may appear later.
            if (!scanFailed) {
                LogMessage(1, "No puedo leer el directorio %s: %s", CommandDir, strerror(ScanError));
                scanFailed = true;
            }
        } else {
            scanFailed = false;
        }
        for (; found; found = NextCommandFile(&lower, &real)) {
            std::string path = std::string(CommandDir) + "/" + real;
            std::string answerPath = std::string(CommandDir) + "/" + lower;
            SendCommandFile(path.c_str(), answerPath.c_str());
            os::DeleteFile(path.c_str());
            PutAnswerInPlace(AnswerFile);
        }
        // A pending interrupt takes effect here; keys typed are not read.
        os::ExitIfSignalled();
        WaitForCommandFiles(&watch);
    }
}

}  // namespace

void PrintUsage(const char* programName) {
    printf(Usage, programName);
    fflush(stdout);
    SpoolerExit(1);
}

bool FirstCommandFile(const char* dir, std::string* lowerName, std::string* realName) {
    if (ScanDir != nullptr) closedir(ScanDir);
    ScanDir = opendir(dir);
    ScanError = ScanDir == nullptr ? errno : 0;
    return NextCommandFile(lowerName, realName);
}

// The spooler's own log and its rotated generation, when the command directory holds them
// (the directory is the working directory): never commands, never deleted.
static bool IsOwnLogFile(const struct stat& st) {
    for (const std::string& name : {LogFileName, RotatedLogName(LogFileName)}) {
        struct stat log;
        if (stat(name.c_str(), &log) == 0 && log.st_dev == st.st_dev && log.st_ino == st.st_ino)
            return true;
    }
    return false;
}

bool NextCommandFile(std::string* lowerName, std::string* realName) {
    if (ScanDir == nullptr) return false;
    while (struct dirent* e = readdir(ScanDir)) {
        if (e->d_name[0] == '.') continue;   // hidden files, "." and ".."
        struct stat st;
        if (fstatat(dirfd(ScanDir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (IsOwnLogFile(st)) continue;
        std::string lower = Lower(e->d_name);
        if (lower.find(".ans") != std::string::npos) continue;
        *lowerName = lower;
        *realName = e->d_name;
        return true;
    }
    closedir(ScanDir);
    ScanDir = nullptr;
    return false;
}

std::string AnswerFileName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const char* dir = AnswerDir != nullptr ? AnswerDir : CommandDir != nullptr ? CommandDir : ".";
    std::string name = std::string(dir) + "/" + base;
    size_t lastSlash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > lastSlash) name.erase(dot);
    return name + ".ans";
}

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

int PutAnswerInPlace(const std::string& target) {
    if (os::RenameNoReplace(TmpAnswerFile, target.c_str()) == 0) {
        os::SyncDirectoryOf(target.c_str());
        os::SyncDirectoryOf(TmpAnswerFile);
        return 0;
    }
    if (errno != EXDEV) return -1;
    // The answer directory lies on another file system: copy under a name the scan passes
    // over, make it durable, link it into place (never replacing), then drop the original.
    std::string part = target + ".part";
    int in = open(TmpAnswerFile, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    unlink(part.c_str());
    int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = out >= 0;
    char buf[8192];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) ok = false;
            if (w > 0) done += w;
        }
    }
    close(in);
    if (out >= 0) {
        if (fsync(out) != 0) ok = false;
        close(out);
    }
    ok = ok && link(part.c_str(), target.c_str()) == 0;
    unlink(part.c_str());
    if (!ok) return -1;
    os::SyncDirectoryOf(target.c_str());
    os::DeleteFile(TmpAnswerFile);
    return 0;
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

int SpoolerMain(int argc, char* argv[]) {
    os::InstallExitSignals();

    const char* command = nullptr;
    const char* file = nullptr;
    bool repeat = false;
    util::iniopt();
    int c;
    while ((c = util::getopt(argc, argv, "td:lp:c:f:s:ua:nrv:w")) != -1) {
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
        case 'v': RequestedBaud = static_cast<int32_t>(strtol(util::optarg, nullptr, 10)); break;
        case 't': SearchAllSpeeds = true; break;
        case 'l': TraceProtocol = true; break;
        case 'd': LogFileName = util::optarg; break;
        case 'n': KeepCommandCode = true; break;
        case 'c': command = util::optarg; break;
        case 'f': file = util::optarg; break;
        case 'r': repeat = true; break;
        case 's': CommandDir = util::optarg; break;
        case 'a': AnswerDir = util::optarg; break;
        default: PrintUsage(argv[0]);   // unknown letter, missing argument, -u, -w
        }
    }

    LogMessage(0, "**START SPOOLER**");
    if (SearchAllSpeeds && RequestedBaud != -1) PrintUsage(argv[0]);
    SetKeepAliveHandler(SpoolerKeepAlive);

    if (command != nullptr) {
        SingleCommandMode = true;
        AnswerFile = "respuesta.ans";
        std::string text = command;
        ExecuteCommand(text.data());
        PutAnswerInPlace(AnswerFile);
        return 0;
    }
    if (file != nullptr) {
        for (;;) {
            SendCommandFile(file);
            if (!repeat) break;
            printf("Presione una tecla o <ESC> para finalizar...\n");
            fflush(stdout);
            if (ReadKey() == 27) break;
        }
        LogMessage(0, "Dejando %s a disposición del usuario", AnswerFile.c_str());
        PutAnswerInPlace(AnswerFile);
        LogMessage(0, "Fin de la operación con archivo %s", file);
        return 0;
    }
    if (CommandDir != nullptr) RunSpoolerMode();
    PrintUsage(argv[0]);
}
