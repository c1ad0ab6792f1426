// The kolta program itself in a pseudo-terminal: keys typed, the screen read back, against the
// built-in controller (-p sim:FAMILY) or an emulator on a pseudo-terminal of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"

namespace {

const std::string kPgDn = "\x1b[6~";
const std::string kPgUp = "\x1b[5~";

// kolta in a pseudo-terminal of 80x25.
class Term {
public:
    explicit Term(const std::vector<std::string>& args, const std::string& dir = "") {
        struct winsize ws = {25, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(120);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(KOLTA_BIN));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            setenv("TERM", "xterm", 1);
            execv(KOLTA_BIN, argv.data());
            _exit(127);
        }
    }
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
    bool WaitFor(const std::string& text, int ms = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (screen_.find(text, mark_) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !Pump(left)) return false;
        }
        return true;
    }
    // Everything shown within ms (no waiting for anything in particular).
    std::string Quiet(int ms) {
        size_t from = screen_.size();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !Pump(left)) break;
        }
        return screen_.substr(from);
    }
    void Mark() { mark_ = screen_.size(); }
    std::string Since() const { return screen_.substr(mark_); }
    const std::string& Screen() const { return screen_; }
    size_t Count(const std::string& what) const {
        size_t n = 0;
        for (size_t p = screen_.find(what, mark_); p != std::string::npos; p = screen_.find(what, p + 1)) ++n;
        return n;
    }
    // Exit status, or -1 when the program is still running after ms.
    int ExitStatus(int ms = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Pump(20);
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (Pump(50)) {}
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string screen_;
    size_t mark_ = 0;

    bool Pump(int ms) {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        screen_.append(buf, static_cast<size_t>(n));
        return true;
    }
};

const char kMenuMx7[] = "KOLTA V3.00 -   9600 Baudios            Página 1/3       Imp: MX7/830\r\n";

TEST(KoltaProgram, UsageAndStartUpErrors) {
    const std::string usage =
        "\r\nUso : " + std::string(KOLTA_BIN) + " -p port [-m modelo] [-b bauds] [-v] [-l log]\r\n\r\n"
        "   -p port   ..... donde port es el COM serie a utilizar\r\n"
        "   -m modelo ..... donde modelo puede ser \"mx7\" o \"lk50\"\r\n"
        "   -b bauds  ..... donde bauds es la velocidad de la comunicación\r\n"
        "   -v        ..... imprime información de debug\r\n"
        "   -l log    ..... loguea en un archivo la información de debug\r\n";
    struct Case { std::vector<std::string> args; std::string shown; } cases[] = {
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
        {{"-p", "sim:mx7", "-m", "mx7", "-b", "14400"}, "\r\nIntenta fijar una velocidad incorrecta !\r\n"},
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
    EXPECT_EQ(t.Screen().find("Buscando"), std::string::npos);      // no detection with -m

    t.Mark();
    t.Type(kPgUp);                                                     // page 1: nothing at all
    EXPECT_EQ(t.Quiet(300), "");
    t.Type(kPgDn + kPgDn);
    ASSERT_TRUE(t.WaitFor("Página 3/3"));
    EXPECT_TRUE(t.WaitFor(" W - Formateo de Memoria Fiscal"));
    t.Mark();
    t.Type(kPgDn + "Z" + "U");                                          // no row, no special key
    ASSERT_TRUE(t.WaitFor("Página 3/3"));
    t.Quiet(300);
    EXPECT_EQ(t.Count("Página"), 2u) << t.Since();                    // one redraw per key, not for PgDn
    t.Type(kPgUp + kPgUp);
    ASSERT_TRUE(t.WaitFor("Página 1/3"));

    t.Mark();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor("Presione 'D' para ver el detalle de las respuestas.\r\nOtra tecla para continuar..."))
        << t.Since();
    std::string s = t.Since();
    EXPECT_NE(s.find("Comando : Status Fiscal\r\nCodOper : 2Ah (ASCII - '*') \r\n\r\nComando  : [*]\r\n"
                     "Respuesta: ["),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("Nro. de Paquete Enviado:  20h\r\nNro. de Paquete Recibido: 20h\r\n\r\nFiscal Status: ["),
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
    EXPECT_EQ(t.Since().find("Nro. de Paquete"), std::string::npos);   // short screens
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
    t.Type("v");                                  // date and time: two fields
    ASSERT_TRUE(t.WaitFor("Fecha (AAMMDD) : "));
    t.Type("2401\x7f");
    t.Type("\x1b");
    ASSERT_TRUE(t.WaitFor("Página 1/3")) << t.Since();   // back to page 1, nothing sent
    EXPECT_EQ(t.Since().find("Comando  :"), std::string::npos);
    EXPECT_NE(t.Since().find("2401\b \b"), std::string::npos);
    t.Mark();
    t.Type("$");                                   // the abandoned form left no command
    ASSERT_TRUE(t.WaitFor("Página 1/3"));
    EXPECT_EQ(t.Since().find("Ultimo Comando"), std::string::npos);

    t.Mark();
    t.Type("g");                                   // a daily closing keeps the line busy
    ASSERT_TRUE(t.WaitFor("DC2 ")) << t.Since();
    t.Type("\x1b");
    ASSERT_TRUE(t.WaitFor("Página 1/3")) << t.Since();
    EXPECT_EQ(t.Since().find("Respuesta:"), std::string::npos);
    ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Since();   // the whole menu is drawn
    // The late answer is dropped by the next exchange, which works.
    t.Mark();
    t.Type("1");
    ASSERT_TRUE(t.WaitFor("Presione 'D'", 12000)) << t.Since();
    // (the controller may still mark the closing it is finishing with DC2)
    EXPECT_NE(t.Since().find("Comando  : [*]\r\n"), std::string::npos) << t.Since();
    EXPECT_NE(t.Since().find("Respuesta: [0"), std::string::npos) << t.Since();
    t.Type("x");
    ASSERT_TRUE(t.WaitFor("Comando: "));
    t.Type("\x03");                                // Ctrl-C: the interrupt's own status
    EXPECT_EQ(t.ExitStatus(), 2);
}

TEST(KoltaProgram, RecordsTwoCommandsAndPlaysThemTwice) {
    char tmpl[] = "/tmp/kolta-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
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
    EXPECT_EQ(t.Since().find("Comando  : ["), std::string::npos);   // nothing was sent
    t.Type("x");
    std::ifstream in(dir + "/SEQ.TXT", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "*\r\nY\r\n");

    t.Mark();
    t.Type("S");
    ASSERT_TRUE(t.WaitFor("Nombre del archivo a reproducir : "));
    t.Type("SEQ.TXT\r2\r");
    ASSERT_TRUE(t.WaitFor("\r\nSecuencia ejecutada.\r\nPresione una tecla para continuar...")) << t.Since();
    EXPECT_EQ(t.Count("Comando  : [*]\r\nRespuesta: ["), 2u) << t.Since();
    EXPECT_EQ(t.Count("Comando  : [Y]\r\nRespuesta: ["), 2u);
    t.Type("x\x1b");
    EXPECT_EQ(t.ExitStatus(), 0);
    // The library's messages went to the log, one a line, CR LF each.
    std::ifstream logIn(dir + "/kolta.log", std::ios::binary);
    std::stringstream log;
    log << logIn.rdbuf();
    EXPECT_EQ(log.str().find("OpenComFiscal COM1.\r\n"), 0u) << log.str().substr(0, 200);
    EXPECT_NE(log.str().find("Envio el comando: \x02"), std::string::npos);
    unlink((dir + "/kolta.log").c_str());
    unlink((dir + "/SEQ.TXT").c_str());
    rmdir(dir.c_str());
}

// Detection over a line of the test's own, as with a real device path: each family at its
// speed, the detection lines, the menu header, and a status request in the framing found.
TEST(KoltaProgram, DetectsEachFamilyAtItsSpeed) {
    struct Detection {
        sim::Family family;
        long speed;
        std::vector<std::string> shown;
    } cases[] = {
        {sim::Family::N740, 19200,
         {"Buscando Controlador Fiscal ..\r\nControlador fiscal detectado a 19200 baudios\r\n",
          "Version : ", "QTR/N-740V",
          "KOLTA V3.00 -  19200 Baudios            Página 1/3       Imp: QTR/N-740V\r\n"}},
        {sim::Family::F829, 9600,
         {"Buscando Controlador Fiscal .\r\nControlador fiscal detectado a 9600 baudios\r\n"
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
        for (const std::string& s : d.shown) EXPECT_TRUE(t.WaitFor(s, 15000)) << s << "\n---\n" << t.Screen();
        ASSERT_TRUE(t.WaitFor("\x1b[24;1HComando: ")) << t.Screen();   // the whole menu is drawn
        t.Mark();
        t.Type("1");
        EXPECT_TRUE(t.WaitFor("Presione 'D'")) << t.Since();
        EXPECT_NE(t.Since().find("Respuesta: [0"), std::string::npos) << t.Since();
        t.Type("x");
        ASSERT_TRUE(t.WaitFor("Comando: "));
        t.Type("\x03");                                // Ctrl-C: the interrupt's own status
        EXPECT_EQ(t.ExitStatus(), 2);
    }
}

TEST(KoltaProgram, EscDuringDetectionEndsTheProgram) {
    sim::Options o;
    o.family = sim::Family::MX7;
    o.speed = 1200;                                // found only after seven other speeds
    sim::Runner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(o, &error)) << error;
    Term t({"-p", runner.SlavePath()});
    ASSERT_TRUE(t.WaitFor("Buscando Controlador Fiscal ."));
    t.Type("\x1b");
    EXPECT_EQ(t.ExitStatus(), 1);
    EXPECT_EQ(t.Screen().find("detectado"), std::string::npos);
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
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string tmux = "tmux -L kolta-test-" + std::to_string(getpid()) + " ";
    ASSERT_EQ(std::system((tmux + "-f /dev/null new-session -d -x 80 -y 24 -s k 'LANG=C.UTF-8 " +
                           std::string(KOLTA_BIN) + " -p sim:mx7 -m mx7; sleep 5'")
                              .c_str()),
              0);
    auto capture = [&](const std::string& until) {
        std::string screen;
        for (int i = 0; i < 100; ++i) {
            screen = Shell(tmux + "capture-pane -p -t k");
            if (screen.find(until) != std::string::npos) break;
            usleep(50000);
        }
        return Lines(screen);
    };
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
    EXPECT_EQ(FromColumn(rows[3], 41), "* Impresión de Voucher");   // accents count as one column
    EXPECT_EQ(FromColumn(rows[10], 41), " J - Mensaje a Display");
    EXPECT_EQ(rows[23].substr(0, 8), "Comando:");
    Shell(tmux + "kill-server");
}

}  // namespace
