// The kolta program itself in a pseudo-terminal: keys typed, the screen read back, against the
// built-in controller (-p sim:FAMILY) or an emulator on a pseudo-terminal of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "support/files.h"
#include "support/line_relay.h"
#include "support/wait.h"

namespace {

const std::string kPgDn = "\x1b[6~";
const std::string kPgUp = "\x1b[5~";

// kolta (or a program given whole, e.g. a shell) in a pseudo-terminal, of 80x25 by default.
class Term {
public:
    explicit Term(const std::vector<std::string>& args, const std::string& dir = "") {
        std::vector<std::string> argv{KOLTA_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        Start(argv, dir, 80, 25);
    }
    struct Program {};
    Term(Program, const std::vector<std::string>& argv, int columns = 80, int rows = 25) {
        Start(argv, "", columns, rows);
    }
    int Master() const { return master_; }
    pid_t Pid() const { return pid_; }
    ~Term() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits until text appears in what was shown since the last mark.
    bool WaitFor(const std::string& text, int ms = kEventMs) {
        Deadline deadline(ms);
        while (screen_.find(text, mark_) == std::string::npos) {
            int left = deadline.LeftMs();
            if (left <= 0 || !Pump(left)) return false;
        }
        return true;
    }
    // Waits until text has been shown n times since the last mark.
    bool WaitForCount(const std::string& text, size_t n, int ms = kEventMs) {
        Deadline deadline(ms);
        while (Count(text) < n) {
            int left = deadline.LeftMs();
            if (left <= 0 || !Pump(left)) return false;
        }
        return true;
    }
    // Everything shown within ms (no waiting for anything in particular).
    std::string Quiet(int ms) {
        size_t from = screen_.size();
        Deadline deadline(ms);
        for (;;) {
            int left = deadline.LeftMs();
            if (left <= 0 || !Pump(left)) break;
        }
        return screen_.substr(from);
    }
    void Mark() { mark_ = screen_.size(); }
    std::string Since() const { return screen_.substr(mark_); }
    const std::string& Screen() const { return screen_; }
    size_t Count(const std::string& what) const {
        size_t n = 0;
        for (size_t p = screen_.find(what, mark_); p != std::string::npos;
             p = screen_.find(what, p + 1))
            ++n;
        return n;
    }
    // Exit status, or -1 when the program is still running after ms.
    int ExitStatus(int ms = kEventMs) {
        Deadline deadline(ms);
        while (!deadline.Passed()) {
            Pump(20);
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (Pump(50)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

private:
    void Start(const std::vector<std::string>& args, const std::string& dir, int columns,
               int rows) {
        struct winsize ws = {static_cast<unsigned short>(rows),
                             static_cast<unsigned short>(columns), 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(120);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            setenv("TERM", "xterm", 1);
            setenv("LANG", "C.UTF-8", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string screen_;
    size_t mark_ = 0;

    bool Pump(int ms) { return ReadWithin(master_, ms, &screen_); }
};

const char kMenuMx7[] = "KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: MX7/830\r\n";

TEST(KoltaProgram, UsageAndStartUpErrors) {
    const std::string usage =
        "\r\nUso : " + std::string(KOLTA_BIN) +
        " -p port [-m modelo] [-b bauds] [-v] [-l log]\r\n\r\n"
        "   -p port   ..... donde port es el COM serie a utilizar\r\n"
        "   -m modelo ..... donde modelo puede ser \"mx7\" o \"lk50\"\r\n"
        "   -b bauds  ..... donde bauds es la velocidad de la comunicación\r\n"
        "   -v        ..... imprime información de debug\r\n"
        "   -l log    ..... loguea en un archivo la información de debug\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{}, usage},
        {{"-u"}, usage},
        {{"-x", "-p", "1"}, usage},
        {{"-p"}, usage},
        {{"-p", "0"}, usage},
        {{"-p", "5"}, "No puede abrir COM 5\r\n"},
        {{"-p", "65537"}, "No puede abrir COM 65537\r\n"},
        {{"-p", "/nonexistent/ttyQ9"}, "Error abriendo COM1\r\n"},
        {{"-p", "sim:abc"}, ""},
        {{"-p", "sim:mx7", "-m", "xyz"}, "Modelo \"xyz\" NO reconocido\r\n"},
        {{"-p", "sim:mx7", "-m", "mx7", "-l", "/nonexistent/kolta.log"},
         "No se puede abrir el archivo de log \"/nonexistent/kolta.log\": No such file or "
         "directory\r\n"},
        {{"-p", "sim:mx7", "-m", "mx7", "-b", "14400"},
         "\r\nIntenta fijar una velocidad incorrecta !\r\n"},
        // -v: the library's trace on the screen, its accents as UTF-8
        {{"-v", "-p", "/nonexistent/ttyQ9", "-m", "mx7"}, "InitPort falló (rc -1)\r\n"},
    };
    for (const Case& c : cases) {
        Term t(c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(t.ExitStatus(), 1) << what;
        EXPECT_NE(t.Screen().find(c.shown), std::string::npos) << what << "\n---\n" << t.Screen();
        if (c.args.size() == 2 && c.args[1][0] == '/') {
            // The second line names the device and the system's reason.
            EXPECT_NE(t.Screen().find("/nonexistent/ttyQ9"), std::string::npos) << t.Screen();
        }
    }
}

TEST(KoltaProgram, MenuPagesStatusCommandAndRepetition) {
    Term t({"-m", "MX7", "-p", "sim:mx7"});
    ASSERT_TRUE(t.WaitFor(kMenuMx7)) << t.Screen();
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
    EXPECT_EQ(t.Screen().find("Buscando"), std::string::npos);  // no detection with -m

    t.Mark();
    t.Type(kPgUp);  // page 1: nothing at all
    EXPECT_EQ(t.Quiet(300), "");
    t.Type(kPgDn + kPgDn);
    ASSERT_TRUE(t.WaitFor("Página 3/3"));
    EXPECT_TRUE(t.WaitFor(" W - Formateo de Memoria Fiscal"));
    t.Mark();
    t.Type(kPgDn + "Z" + "U");  // no row, no special key
    ASSERT_TRUE(t.WaitForCount("Página 3/3", 2)) << t.Since();
    t.Quiet(300);
    EXPECT_EQ(t.Count("Página"), 2u) << t.Since();  // one redraw per key, not for PgDn
    t.Type(kPgUp + kPgUp);
    ASSERT_TRUE(t.WaitFor("Página 1/3"));

    t.Mark();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor(
        "Presione 'D' para ver el detalle de las respuestas.\r\nOtra tecla para continuar..."))
        << t.Since();
    std::string s = t.Since();
    EXPECT_NE(
        s.find("Comando : Status Fiscal\r\nCodOper : 2Ah (ASCII - '*') \r\n\r\nComando  : [*]\r\n"
               "Respuesta: ["),
        std::string::npos)
        << s;
    EXPECT_NE(s.find("Nro. de Paquete Enviado:  20h\r\nNro. de Paquete Recibido: 20h\r\n\r\nFiscal "
                     "Status: ["),
              std::string::npos)
        << s;
    t.Mark();
    t.Type("d");
    ASSERT_TRUE(t.WaitFor("Presione una tecla para continuar...")) << t.Since();
    EXPECT_NE(t.Since().find("              Status auxiliar = "), std::string::npos) << t.Since();
    EXPECT_NE(t.Since().find("Significado del estado auxiliar: "), std::string::npos);
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Página 1/3"));

    t.Mark();
    t.Type("$");
    ASSERT_TRUE(t.WaitFor("Ultimo Comando : [*]\r\n\r\nIngrese Numero de repeticiones"));
    t.Type("3\r");
    ASSERT_TRUE(t.WaitFor("\r\nPresione una tecla para continuar...")) << t.Since();
    EXPECT_EQ(t.Count("Comando  : [*]\r\nRespuesta: ["), 3u) << t.Since();
    EXPECT_EQ(t.Count("Fiscal Status"), 0u);
    EXPECT_EQ(t.Since().find("Nro. de Paquete"), std::string::npos);  // short screens
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Página 1/3"));
    t.Type("\x1b");
    EXPECT_EQ(t.ExitStatus(), 0);
}

TEST(KoltaProgram, EscAbandonsAFormAndABusyExchange) {
    Term t({"-p", "sim:mx7", "-m", "mx7"});
    ASSERT_TRUE(t.WaitFor(kMenuMx7));
    t.Type(kPgDn);
    ASSERT_TRUE(t.WaitFor("Página 2/3"));
    t.Mark();
    t.Type("v");  // date and time: two fields
    ASSERT_TRUE(t.WaitFor("Fecha (AAMMDD) : "));
    t.Type("2401\x7f");
    t.Type("\x1b");
    ASSERT_TRUE(t.WaitFor("Página 1/3")) << t.Since();  // back to page 1, nothing sent
    EXPECT_EQ(t.Since().find("Comando  :"), std::string::npos);
    EXPECT_NE(t.Since().find("2401\b \b"), std::string::npos);
    t.Mark();
    t.Type("$");  // the abandoned form left no command
    ASSERT_TRUE(t.WaitFor("Página 1/3"));
    EXPECT_EQ(t.Since().find("Ultimo Comando"), std::string::npos);

    t.Mark();
    t.Type("g");  // a daily closing keeps the line busy
    ASSERT_TRUE(t.WaitFor("DC2 ")) << t.Since();
    t.Type("\x1b");
    ASSERT_TRUE(t.WaitFor("Página 1/3")) << t.Since();
    EXPECT_EQ(t.Since().find("Respuesta:"), std::string::npos);
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Since();  // the whole menu is drawn
    // The late answer is dropped by the next exchange, which works.
    t.Mark();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor("Presione 'D'")) << t.Since();
    // (the controller may still mark the closing it is finishing with DC2)
    EXPECT_NE(t.Since().find("Comando  : [*]\r\n"), std::string::npos) << t.Since();
    EXPECT_NE(t.Since().find("Respuesta: [0"), std::string::npos) << t.Since();
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Comando: "));
    t.Type("\x03");  // Ctrl-C: the interrupt's own status
    EXPECT_EQ(t.ExitStatus(), 2);
}

TEST(KoltaProgram, RecordsTwoCommandsAndPlaysThemTwice) {
    ScratchDir scratch("kolta-e2e");
    ASSERT_TRUE(scratch.ok());
    const std::string& dir = scratch.path();
    Term t({"-p", "sim:mx7", "-m", "mx7", "-l", "kolta.log"}, dir);
    ASSERT_TRUE(t.WaitFor(kMenuMx7));
    t.Type("R");
    ASSERT_TRUE(t.WaitFor("Programación de Secuencia\r\nNombre del archivo a grabar : \r\n"));
    t.Type("SEQ.TXT\r");
    ASSERT_TRUE(t.WaitFor("Comando: "));
    t.Mark();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor("Programming Sequence"));
    t.Type(kPgDn + "w");
    ASSERT_TRUE(t.WaitFor("Comando : Leer Fecha y Hora"));
    t.Type("S");
    ASSERT_TRUE(t.WaitFor("Secuencia programada. Presione una tecla para continuar..."));
    EXPECT_EQ(t.Since().find("Comando  : ["), std::string::npos);  // nothing was sent
    t.Type("x");
    EXPECT_EQ(ReadFile(dir + "/SEQ.TXT"), "*\r\nY\r\n");

    t.Mark();
    t.Type("S");
    ASSERT_TRUE(t.WaitFor("Nombre del archivo a reproducir : "));
    t.Type("SEQ.TXT\r2\r");
    ASSERT_TRUE(t.WaitFor("\r\nSecuencia ejecutada.\r\nPresione una tecla para continuar..."))
        << t.Since();
    EXPECT_EQ(t.Count("Comando  : [*]\r\nRespuesta: ["), 2u) << t.Since();
    EXPECT_EQ(t.Count("Comando  : [Y]\r\nRespuesta: ["), 2u);
    t.Type("x\x1b");
    EXPECT_EQ(t.ExitStatus(), 0);
    // The library's messages went to the log, one a line, CR LF each.
    const std::string log = ReadFile(dir + "/kolta.log");
    // Each line starts with the time, hh:mm:ss.mmm; frames in the trace's notation.
    std::string first = log.substr(0, log.find("\r\n") + 2);
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} OpenComFiscal COM1\\.\r\n")))
        << first;
    EXPECT_NE(log.find(" Envio el comando: <STX>[20h]*<ETX>004f\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Envio el comando: <STX>[22h]Y<ETX>"), std::string::npos);
    EXPECT_EQ(log.find('\x02'), std::string::npos);
}

// Detection over a line of the test's own, as with a real device path: each family at its
// speed, the detection lines, the menu header, and a status request in the framing found.
TEST(KoltaProgram, DetectsEachFamilyAtItsSpeed) {
    struct Detection {
        sim::Family family;
        long speed;
        std::vector<std::string> shown;
    } cases[] = {
        {sim::Family::N740,
         19200,
         {"Buscando Controlador Fiscal . 9600 baudios", ". 19200 baudios",
          "\r\nControlador fiscal detectado a 19200 baudios\r\n", "Version : ", "QTR/N-740V",
          "KOLTA V3.00 -  19200 Baudios            Página 1/3       Imp: QTR/N-740V\r\n"}},
        {sim::Family::F829,
         9600,
         {"Buscando Controlador Fiscal . 9600 baudios\x1b[13D\x1b[K\r\nControlador fiscal "
          "detectado a 9600 baudios\r\n"
          "Version : Serie de Impresores 829\r\n",
          "KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: 829\r\n"}},
    };
    for (const Detection& d : cases) {
        SCOPED_TRACE(sim::FamilyName(d.family));
        sim::Options o;
        o.family = d.family;
        o.speed = d.speed;
        sim::Runner runner;
        std::string error;
        ASSERT_TRUE(runner.Start(o, &error)) << error;
        Term t({"-p", runner.SlavePath()});
        for (const std::string& s : d.shown)
            EXPECT_TRUE(t.WaitFor(s)) << s << "\n---\n" << t.Screen();
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Screen();  // the whole menu is drawn
        t.Mark();
        t.Type("1");
        EXPECT_TRUE(t.WaitFor("Presione 'D'")) << t.Since();
        EXPECT_NE(t.Since().find("Respuesta: [0"), std::string::npos) << t.Since();
        t.Type("x");
        ASSERT_TRUE(t.WaitFor("Comando: "));
        t.Type("\x03");  // Ctrl-C: the interrupt's own status
        EXPECT_EQ(t.ExitStatus(), 2);
    }
}

// Over RFC 2217 the detection moves the device server's speed: the line errors that the server
// notifies for the bytes sent at the speeds before the controller's must not cost its ACK.
TEST(KoltaProgram, DetectsOverRfc2217AtTheControllersSpeed) {
    for (long speed : {9600L, 19200L, 38400L}) {
        SCOPED_TRACE(speed);
        sim::Options o;
        o.family = sim::Family::MX7;
        o.zeroDelay = true;
        o.speed = speed;
        sim::Runner runner;
        sim::ListenAddress address;
        std::string error;
        ASSERT_TRUE(sim::ParseListenAddress("0", sim::Wire::Rfc2217, &address, &error)) << error;
        ASSERT_TRUE(runner.Listen(o, address, &error)) << error;
        Term t({"-p", runner.Where()});
        EXPECT_TRUE(t.WaitFor(
            "\r\nControlador fiscal detectado a " + std::to_string(speed) + " baudios\r\n", 20000))
            << t.Screen();
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Screen();
        t.Type("\x03");
        EXPECT_EQ(t.ExitStatus(), 2);
    }
}

// A raw network line keeps the device server's speed: -b and '/' are refused with the reason and
// what to use, and the detection tries only that one speed, naming none.
TEST(KoltaProgram, SpeedOnARawNetworkLine) {
    sim::Options o;
    o.zeroDelay = true;
    o.speed = 19200;  // the server's setting: bytes pass at any speed of the port
    sim::Runner runner;
    sim::ListenAddress address;
    std::string error;
    ASSERT_TRUE(sim::ParseListenAddress("0", sim::Wire::Bytes, &address, &error)) << error;
    ASSERT_TRUE(runner.Listen(o, address, &error)) << error;
    const std::string url = runner.Where();
    const std::string use = "Use rfc2217://" + url.substr(url.find("://") + 3);
    {
        Term t({"-p", url, "-b", "19200"});
        EXPECT_EQ(t.ExitStatus(), 1);
        EXPECT_NE(t.Screen().find("-b 19200 no sirve en " + url), std::string::npos) << t.Screen();
        EXPECT_NE(t.Screen().find(use), std::string::npos) << t.Screen();
        EXPECT_EQ(runner.emulator()->CommandsExecuted(), 0);
    }
    Term t({"-p", url});
    ASSERT_TRUE(t.WaitFor("\r\nControlador fiscal detectado a la velocidad del servidor de "
                          "dispositivos\r\n",
                          15000))
        << t.Screen();
    EXPECT_EQ(t.Screen().find("baudios\r\n"), std::string::npos) << t.Screen();
    EXPECT_EQ(t.Screen().find(". 9600"), std::string::npos) << t.Screen();
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Screen();
    int executed = runner.emulator()->CommandsExecuted();
    t.Mark();
    t.Type("/");
    EXPECT_TRUE(t.WaitFor("El cambio de velocidad no sirve en " + url)) << t.Since();
    EXPECT_TRUE(t.WaitFor(use)) << t.Since();
    EXPECT_EQ(t.Since().find("Nueva Velocidad"), std::string::npos) << t.Since();
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Comando: "));
    EXPECT_EQ(runner.emulator()->CommandsExecuted(), executed);
    EXPECT_EQ(runner.emulator()->Speed(), 19200);
    t.Type("\x1b");
    EXPECT_EQ(t.ExitStatus(), 0);
}

TEST(KoltaProgram, EscDuringDetectionEndsTheProgram) {
    sim::Options o;
    o.family = sim::Family::MX7;
    o.speed = 1200;  // found only after seven other speeds
    sim::Runner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(o, &error)) << error;
    Term t({"-p", runner.SlavePath()});
    ASSERT_TRUE(t.WaitFor("Buscando Controlador Fiscal ."));
    t.Type("\x1b");
    EXPECT_EQ(t.ExitStatus(), 1);
    EXPECT_EQ(t.Screen().find("detectado"), std::string::npos);
    // The line of dots is ended, and says why.
    const std::string& screen = t.Screen();
    EXPECT_EQ(screen.substr(screen.size() - 33), "\r\nBúsqueda interrumpida (Esc).\r\n") << screen;
}

// ---- The terminal: signals, job control, size, no terminal, failed exchanges ----

// The settings every new pseudo-terminal starts with: what kolta must leave behind.
termios FreshPtyModes() {
    termios t{};
    int m, s;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(s, &t);
        close(s);
        close(m);
    }
    return t;
}

std::string Modes(const termios& t) {
    std::ostringstream o;
    o << std::hex << t.c_iflag << " " << t.c_oflag << " " << t.c_cflag << " " << t.c_lflag << " "
      << int(t.c_cc[VMIN]) << " " << int(t.c_cc[VTIME]);
    return o.str();
}

TEST(KoltaProgram, EndingSignalsGiveTheTerminalBack) {
    struct Case {
        const char* name;
        int sig;  // sent, or 0 when typed
        std::string typed;
        int status;
    } cases[] = {
        {"SIGHUP", SIGHUP, "", 129},
        {"Ctrl-\\", 0, "\x1c", 131},
        {"SIGTERM", SIGTERM, "", 15},
    };
    const std::string fresh = Modes(FreshPtyModes());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term t({"-p", "sim:mx7", "-m", "mx7"});
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
        termios during{};
        ASSERT_EQ(tcgetattr(t.Master(), &during), 0);
        EXPECT_NE(Modes(during), fresh);  // key by key while it runs
        if (c.sig)
            kill(t.Pid(), c.sig);
        else
            t.Type(c.typed);
        EXPECT_EQ(t.ExitStatus(), c.status);
        termios after{};
        ASSERT_EQ(tcgetattr(t.Master(), &after), 0);
        EXPECT_EQ(Modes(after), fresh);
        // The screen cleared after the menu: the shell's prompt starts on a line of its own.
        const std::string& screen = t.Screen();
        EXPECT_EQ(screen.substr(screen.size() - 7), "\x1b[H\x1b[2J");
    }
}

TEST(KoltaProgram, CtrlZAndFgUnderAShell) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    ScratchDir scratch("kolta-e2e");
    ASSERT_TRUE(scratch.ok());
    const std::string& dir = scratch.path();
    Term t(Term::Program{}, {"/bin/bash", "--norc", "--noprofile", "-i"});
    t.Type("PS1='$ '; cd " + dir + "; stty -a > before\r");
    t.Type(std::string(KOLTA_BIN) + " -p sim:mx7 -m mx7\r");
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Screen();
    t.Mark();
    t.Type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(t.WaitFor("Stopped")) << t.Since();
    t.Type("stty -a > stopped\r");
    t.Mark();
    t.Type("fg\r");
    ASSERT_TRUE(t.WaitFor(kMenuMx7)) << t.Since();  // drawn again
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
    t.Mark();
    t.Type(kPgDn);  // one key, no Enter: key by key again
    ASSERT_TRUE(t.WaitFor("Página 2/3")) << t.Since();
    EXPECT_EQ(t.Since().find("\x1b[6~"), std::string::npos);  // and not echoed
    t.Type("\x1b");
    ASSERT_TRUE(t.WaitFor("\x1b[H\x1b[2J")) << t.Since();  // the prompt on a cleared screen
    ASSERT_TRUE(t.WaitFor("$ ")) << t.Since();
    t.Type("stty -a > after; exit\r");
    EXPECT_EQ(t.ExitStatus(), 0);
    std::string before = ReadFile(dir + "/before");
    EXPECT_NE(before.find("icanon"), std::string::npos) << before;
    EXPECT_EQ(ReadFile(dir + "/stopped"), before);
    EXPECT_EQ(ReadFile(dir + "/after"), before);
}

TEST(KoltaProgram, NeedsATerminal) {
    Term t(Term::Program{},
           {"/bin/sh", "-c", std::string("exec ") + KOLTA_BIN + " -p sim:mx7 -m mx7 </dev/null"});
    EXPECT_EQ(t.ExitStatus(), 1);
    EXPECT_NE(
        t.Screen().find("kolta necesita una terminal: la entrada estándar no es una terminal."),
        std::string::npos)
        << t.Screen();
    EXPECT_EQ(t.Screen().find("KOLTA V3.00"), std::string::npos);
}

// Below 80x24 the screen says what size is needed and every key but Esc only rings: nothing is
// sent, no page turns. Growing the terminal brings the menu at once, also when it grows just as
// the first menu is drawn. A character code page 437 lacks is refused with a note.
TEST(KoltaProgram, SmallTerminalResizeAndRefusedKeys) {
    const std::string note =
        "kolta necesita una pantalla de 80x24 como mínimo; esta mide 70x20. Agrándela.";
    struct Case {
        const char* name;
        std::string grownAfter;  // what the screen shows when the terminal grows
        std::string typed;       // keys typed while it is small
    } cases[] = {
        {"grown after refused keys", note, "1" + kPgDn + "g"},
        {"grown as the first menu is drawn", "\x1b[24;1HComando: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term t(Term::Program{}, {KOLTA_BIN, "-p", "sim:mx7", "-m", "mx7"}, 70, 20);
        ASSERT_TRUE(t.WaitFor(c.grownAfter)) << t.Screen();
        if (!c.typed.empty()) {
            t.Mark();
            t.Type(c.typed);
            ASSERT_TRUE(t.WaitFor("\a\a\a")) << t.Since();  // one bell a key
        }
        t.Mark();
        struct winsize ws = {25, 80, 0, 0};
        ASSERT_EQ(ioctl(t.Master(), TIOCSWINSZ, &ws), 0);
        ASSERT_TRUE(t.WaitFor(kMenuMx7)) << t.Since();  // without a key, and still on page 1
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
        EXPECT_EQ(t.Screen().find("Comando : "), std::string::npos) << t.Screen();  // none ran
        t.Type(kPgDn + "v");
        ASSERT_TRUE(t.WaitFor("Fecha (AAMMDD) : "));
        t.Mark();
        t.Type(
            "2\xe2\x82\xac"
            "4");  // the euro sign has no code page 437 form
        ASSERT_TRUE(
            t.WaitFor("\x1b"
                      "84"))
            << t.Since();  // the note's end, then the next key's echo
        EXPECT_NE(
            t.Since().find("2\a\x1b"
                           "7\x1b[25;1H\x1b[2KCarácter fuera de la página de códigos 437: no se "
                           "acepta.\x1b"
                           "84"),
            std::string::npos)
            << t.Since();
        t.Type("\x1b");
        ASSERT_TRUE(t.WaitFor("Página 1/3"));
        t.Type("\x1b");
        EXPECT_EQ(t.ExitStatus(), 0);
    }
    // Esc keeps its meaning on a small screen: it leaves.
    Term t(Term::Program{}, {KOLTA_BIN, "-p", "sim:mx7", "-m", "mx7"}, 70, 20);
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
    t.Type("\x1b");
    EXPECT_EQ(t.ExitStatus(), 0);
}

TEST(KoltaProgram, CommunicationErrorsSayWhy) {
    // A line where nothing answers: no ACK.
    {
        int master, slave;
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        Term t({"-p", name, "-m", "mx7"});
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
        t.Mark();
        t.Type("1");
        ASSERT_TRUE(t.WaitFor("Error de comunicación con el impresor !\r\nSin respuesta (ACK) en " +
                                  std::string(name) +
                                  ": revise el cable, la velocidad (9600 baudios)",
                              kEventMs))
            << t.Since();
        t.Type("x\x1b");
        EXPECT_EQ(t.ExitStatus(), 0);
        close(slave);
        close(master);
    }
    // The controller's line goes away while the menu is shown.
    {
        sim::Options o;
        o.family = sim::Family::MX7;
        sim::Runner runner;
        std::string error;
        ASSERT_TRUE(runner.Start(o, &error)) << error;
        // Through a link that goes with the device: the pty's number may soon serve another
        // program, which a reopening must not reach.
        ScratchDir dir("kolta-gone");
        ASSERT_TRUE(dir.ok());
        std::string path = dir.Path("linea");
        ASSERT_EQ(symlink(runner.SlavePath().c_str(), path.c_str()), 0);
        Term t({"-p", path, "-m", "mx7"});
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: "));
        runner.Stop();
        dir.Remove();
        t.Mark();
        t.Type("1");
        ASSERT_TRUE(t.WaitFor(
            "Error de comunicación con el impresor !\r\n" + path + ": el dispositivo ya no está",
            kEventMs))
            << t.Since();
        t.Type("x\x1b");
        EXPECT_EQ(t.ExitStatus(), 0);
    }
}

// A network connection that goes silent both ways (a device server that lost power): the command
// fails, the connection is taken for lost, and the next command opens it again.
TEST(KoltaProgram, SilentConnectionIsOpenedAgainForTheNextCommand) {
    sim::Options o;
    o.family = sim::Family::MX7;
    o.zeroDelay = true;
    sim::Runner runner;
    sim::ListenAddress address;
    std::string error;
    ASSERT_TRUE(sim::ParseListenAddress("0", sim::Wire::Bytes, &address, &error)) << error;
    ASSERT_TRUE(runner.Listen(o, address, &error)) << error;
    const std::string& where = runner.Where();
    LineRelay relay(std::stoi(where.substr(where.rfind(':') + 1)));
    ASSERT_TRUE(relay.Listen());
    const std::string url = relay.Url("socket");
    Term t({"-p", url, "-m", "mx7"});
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Screen();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor("Nro. de Paquete Recibido")) << t.Screen();
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Comando: "));

    relay.SetSilent(true);
    t.Mark();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor("Error de comunicación con el impresor !", 20000)) << t.Since();
    EXPECT_TRUE(t.WaitFor("se abrirá " + url + " de nuevo con el próximo comando.")) << t.Since();
    relay.SetSilent(false);  // the connections open meanwhile stay dead: a new one is needed
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Comando: "));
    t.Mark();
    t.Type("1");
    EXPECT_TRUE(t.WaitFor("Dispositivo " + url + " disponible nuevamente", 15000)) << t.Since();
    EXPECT_TRUE(t.WaitFor("Nro. de Paquete Recibido", 15000)) << t.Since();
    EXPECT_EQ(relay.Accepted().size(), 2u);
    t.Type("x\x1b");
    EXPECT_EQ(t.ExitStatus(), 0);
}

// ---- The menu as a real terminal emulator lays it out ----

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    return lines;
}

// The screen of the tmux session k (tmux: the command with its server's options) once until shows
// on it; the last capture when it never does.
std::string TmuxScreen(const std::string& tmux, const std::string& until) {
    std::string s;
    EXPECT_TRUE(WaitUntil(
        [&] {
            s = Shell(tmux + "capture-pane -p -t k");
            return s.find(until) != std::string::npos;
        },
        kEventMs, "\"" + until + "\" on the screen", WakeOn::Interval(50)))
        << s;
    return s;
}

// The text of a screen row from character column `column` (counted from 1) on.
std::string FromColumn(const std::string& row, int column) {
    size_t i = 0;
    for (int c = 1; c < column && i < row.size(); ++c) {
        ++i;
        while (i < row.size() && (static_cast<unsigned char>(row[i]) & 0xC0) == 0x80) ++i;
    }
    return row.substr(i);
}

TEST(KoltaProgram, MenuOnATmuxScreen) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::string tmux = "tmux -L kolta-test-" + std::to_string(getpid()) + " ";
    ASSERT_EQ(std::system((tmux + "-f /dev/null new-session -d -x 80 -y 24 -s k 'LANG=C.UTF-8 " +
                           std::string(KOLTA_BIN) + " -p sim:mx7 -m mx7; sleep 5'")
                              .c_str()),
              0);
    auto capture = [&](const std::string& until) { return Lines(TmuxScreen(tmux, until)); };
    std::vector<std::string> rows = capture("Comando:");
    ASSERT_GE(rows.size(), 24u);
    EXPECT_EQ(rows[0], "KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: MX7/830");
    EXPECT_EQ(FromColumn(rows[1], 41), "PGDWN - Sig");
    EXPECT_EQ(rows[4].substr(0, 18), " 1 - Status Fiscal");
    EXPECT_EQ(FromColumn(rows[4], 41), " g - Cierre Diario 'Z'");
    EXPECT_EQ(FromColumn(rows[17], 41), "* Documentos NO Fiscales en SLIP");
    EXPECT_EQ(rows[23].substr(0, 8), "Comando:");

    Shell(tmux + "send-keys -t k NPage");
    rows = capture("Página 2/3");
    ASSERT_GE(rows.size(), 24u);
    EXPECT_EQ(rows[3].substr(0, 28), "* Comandos de Configuración");
    EXPECT_EQ(FromColumn(rows[3], 41), "* Impresión de Voucher");  // accents count as one column
    EXPECT_EQ(FromColumn(rows[10], 41), " J - Mensaje a Display");
    EXPECT_EQ(rows[23].substr(0, 8), "Comando:");
    Shell(tmux + "kill-server");
}

// A technician's session in tmux, screen by screen: detection, a sale, the details of a status
// request, a recorded sequence played back, Ctrl-Z and fg, and the way out.
TEST(KoltaProgram, TechnicianSessionInTmux) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    ScratchDir scratch("kolta-tmux");
    ASSERT_TRUE(scratch.ok());
    const std::string& dir = scratch.path();
    const std::string tmux = "tmux -L kolta-session-" + std::to_string(getpid()) + " ";
    ASSERT_EQ(std::system((tmux + "-f /dev/null new-session -d -x 80 -y 24 -s k -c " + dir +
                           " 'LANG=C.UTF-8 PS1=\"$ \" /bin/bash --norc --noprofile'")
                              .c_str()),
              0);
    auto keys = [&](const std::string& k) { Shell(tmux + "send-keys -t k " + k); };
    auto text = [&](const std::string& k) { Shell(tmux + "send-keys -t k -l '" + k + "'"); };
    auto screen = [&](const std::string& until) { return TmuxScreen(tmux, until); };
    auto row = [](const std::string& s, size_t n) {
        std::vector<std::string> rows = Lines(s);
        return n < rows.size() ? rows[n] : std::string();
    };

    // Detection names the speed and finds the controller; the menu shows the framing in force.
    text(std::string(KOLTA_BIN) + " -p sim:lk50");
    keys("Enter");
    std::string s = screen("Version : ");
    EXPECT_NE(s.find("Buscando Controlador Fiscal .\nControlador fiscal detectado a 9600 "
                     "baudios\nVersion : "),
              std::string::npos)
        << s;
    s = screen("Comando:");
    EXPECT_EQ(row(s, 0), "KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: QTR/LK-50V")
        << s;
    EXPECT_EQ(row(s, 22), "Protocolo: nuevo (ESC)") << s;
    EXPECT_EQ(row(s, 23), "Comando:");

    // A sale: open a ticket, one item, the payment, the close; each screen shows its command.
    struct Step {
        std::string key, typed, shown;
    } sale[] = {
        {"2", "B\rT\r", "Comando  : [@∟B∟T]"},
        {"4", "Yerba\r1\r4.25\r21.00\rM\r0\r1\rT\r", "Comando  : [B∟Yerba∟1∟4.25∟21.00∟M∟0∟1∟T]"},
        {"b", "Efectivo\r10.00\rT\r1\r", "Comando  : [D∟Efectivo∟10.00∟T∟1]"},
        {"c", "", "Comando  : [E]"},
    };
    for (const Step& st : sale) {
        SCOPED_TRACE(st.key);
        text(st.key);
        for (char c : st.typed) {
            if (c == '\r')
                keys("Enter");
            else
                text(std::string(1, c));
        }
        s = screen("Presione");
        EXPECT_NE(s.find(st.shown), std::string::npos) << s;
        EXPECT_NE(s.find("Respuesta: ["), std::string::npos) << s;
        EXPECT_EQ(s.find("Error de comunicación"), std::string::npos) << s;
        keys("x");
        screen("Comando:");
    }

    // Details of a status request: every field under its own label.
    text("1");
    screen("Presione 'D'");
    text("d");
    s = screen("Presione una tecla para continuar...");
    EXPECT_NE(s.find("\n       Estado auxiliar del controlador fiscal = 0002\n"), std::string::npos)
        << s;
    EXPECT_NE(s.find("\n                          Estado de documento = 0000\n"), std::string::npos)
        << s;
    EXPECT_NE(s.find("Byte Inferior [02]:\nNo hay ningún comprobante abierto."), std::string::npos)
        << s;
    EXPECT_NE(s.find("Estado del documento:\nAcualmente no hay un documento abierto"),
              std::string::npos)
        << s;
    keys("x");
    screen("Comando:");

    // A recorded sequence: the menu says so, then it is played back.
    text("R");
    screen("Nombre del archivo a grabar");
    text("SEQ.TXT");
    keys("Enter");
    s = screen("Grabando");
    EXPECT_EQ(row(s, 22), "Grabando secuencia en \"SEQ.TXT\"   Protocolo: nuevo (ESC)") << s;
    text("1");
    s = screen("Comando:");
    text("S");
    screen("Secuencia programada");
    keys("x");
    s = screen("Comando:");
    EXPECT_EQ(row(s, 22), "Protocolo: nuevo (ESC)") << s;
    text("S");
    screen("Nombre del archivo a reproducir");
    text("SEQ.TXT");
    keys("Enter");
    keys("Enter");
    s = screen("Secuencia ejecutada.");
    EXPECT_NE(s.find("Comando  : [*]\nRespuesta: [0"), std::string::npos) << s;
    keys("x");
    screen("Comando:");

    // Ctrl-Z gives the shell back; fg draws the menu again and keys work one by one.
    keys("C-z");
    s = screen("Stopped");
    EXPECT_NE(s.find("Stopped"), std::string::npos) << s;
    text("fg");
    keys("Enter");
    s = screen("Imp: QTR/LK-50V");
    EXPECT_EQ(row(s, 0), "KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: QTR/LK-50V")
        << s;
    keys("NPage");
    s = screen("Página 2/3");
    EXPECT_EQ(row(s, 0), "KOLTA V3.00 -   9600 Baudios            Página 2/3       Imp: QTR/LK-50V")
        << s;

    // Esc: the screen is cleared and the prompt stands alone on the first row.
    keys("Escape");
    s = screen("$");
    EXPECT_TRUE(WaitUntil(
        [&] {
            s = Shell(tmux + "capture-pane -p -t k");
            return row(s, 0) == "$";
        },
        kEventMs, "the prompt alone on the first row", WakeOn::Interval(50)));
    EXPECT_EQ(row(s, 0), "$") << s;
    EXPECT_EQ(s.find("KOLTA"), std::string::npos) << s;
    Shell(tmux + "kill-server");
}

}  // namespace
