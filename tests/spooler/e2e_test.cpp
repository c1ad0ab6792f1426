// The spooler program end to end: each mode against the controller emulator over a
// pseudo-terminal, the exact records and log lines, the command line's errors, signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/spooler_log.h"
#include "support/text.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif

namespace {

const std::string Zero16 = "0000000000000000";
const std::string CancelPayment = Fields({"D", " ", "0.0", "C", "0"});
// The lines of a sale.
const std::string OpenTicket = Fields({"@", "B", "T"});
const std::string Item =
    Fields({"B", "Yerba mate 1 kg", "1.0", "4.25", "21.00", "M", "0.0", "1", "T"});
const std::string Payment = Fields({"D", "Efectivo", "10.00", "T", "1"});

class SpoolerRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    void TearDown() override {
        child_.Signal(SIGKILL);
        child_.Wait(5000);
        if (HasFailure()) {  // the log tells what the run did
            for (auto& m : Log()) printf("  log: %s\n", Printable(m).c_str());
        }
        runner_.Stop();
        scratch_.Remove();
    }

    void StartEmulator(sim::Options options = {}) {
        std::string error;
        ASSERT_TRUE(runner_.Start(options, &error)) << error;
    }
    static sim::Options Fast() {
        sim::Options o;
        o.zeroDelay = true;
        return o;
    }
    // The port arguments that put the spooler on the emulator's line.
    std::vector<std::string> Port() { return {"-p", runner_.SlavePath()}; }

    bool Start(std::vector<std::string> args) { return child_.Start(SPOOLER_PROGRAM, args, dir_); }
    int Run(std::vector<std::string> args, int timeoutMs = 20000) {
        if (!Start(std::move(args))) return -2;
        child_.CloseInput();
        return child_.Wait(timeoutMs);
    }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    std::vector<std::string> Log() const { return LogMessages(Path("spooler.log")); }
    // The command texts the spooler put on the line (with -l), resends included.
    std::vector<std::string> Sent() const {
        std::vector<std::string> texts;
        for (auto& m : Log()) {
            static const std::string prefix = "Envio el comando: ";
            if (m.compare(0, prefix.size(), prefix) != 0) continue;
            // The trace's notation: <STX>[nnh], the text with <FS> for FS, <ETX>, the checksum.
            std::string frame = m.substr(prefix.size());
            size_t start = frame.find("h]") + 2;
            size_t etx = frame.find("<ETX>");
            std::string text = frame.substr(start, etx - start);
            for (size_t p; (p = text.find("<FS>")) != std::string::npos;)
                text.replace(p, 4, "\x1c");
            texts.push_back(text);
        }
        return texts;
    }
    size_t Count(const std::string& message) const {
        auto log = Log();
        return static_cast<size_t>(std::count(log.begin(), log.end(), message));
    }

    ScratchDir scratch_{"spooler-e2e"};
    const std::string dir_ = scratch_.path();
    sim::Runner runner_;
    Child child_;
};

// Whether a record's fiscal status has one of the bits that stop the spooler.
bool Unrecoverable(const std::string& record) {
    std::string fiscal = record.substr(17, 16);
    for (int bit : {0, 1, 3, 4, 5, 6, 7})
        if (fiscal[15 - bit] == '1') return true;
    return false;
}

// Lines of an answer file; each must be a record.
std::vector<std::string> Records(const std::string& text, bool withCode = false) {
    static const std::regex plain("^[01]{16}\\|[01]{16}(\\|[^\\r\\n]*)?$");
    static const std::regex coded("^.\\|[01]{16}\\|[01]{16}(\\|[^\\r\\n]*)?$");
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "record without CR LF";
            break;
        }
        std::string line = text.substr(pos, end - pos);
        EXPECT_TRUE(std::regex_match(line, withCode ? coded : plain)) << line;
        lines.push_back(line);
        pos = end + 2;
    }
    return lines;
}

// ---- The command line ----

TEST_F(SpoolerRun, CommandLineErrorsPrintTheUsageText) {
    struct Case {
        std::vector<std::string> args;
        bool startLogged;
    } cases[] = {
        {{"-u"}, false},
        {{"-w", "-c", "*"}, false},
        {{"-x"}, false},
        {{"-c"}, false},
        {{"-t", "-v", "9600", "-c", "*"}, true},  // checked after the start is logged
        {{"-l", "-n"}, true},                     // no mode
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::filesystem::remove(Path("spooler.log"));
        EXPECT_EQ(Run(c.args), 1);
        EXPECT_EQ(child_.output.rfind(
                      "\nUtilitario para transmitir comandos a controladores fiscales ZEDRIN\n", 0),
                  0u);
        EXPECT_EQ(std::filesystem::exists(Path("spooler.log")), c.startLogged);
        if (c.startLogged) {
            EXPECT_EQ(Log(), std::vector<std::string>{"**START SPOOLER**"});
        }
    }
    const std::string usage =
        "\nUtilitario para transmitir comandos a controladores fiscales ZEDRIN\n\n"
        "Uso: " SPOOLER_PROGRAM
        " [-p port] [-v velocidad] [-c comando] [-f archivo] [-s dircom] [-a dirresp] [-l] [-r] "
        "[-t]\n\n"
        "  -p port            COM serie en donde esta conectado el impresor\n"
        "  -v velocidad       cambia la velocidad (baudios) del puerto serie.\n"
        "  -t                 busca al controlador a todas las velocidades posibles\n"
        "                     (auto-excluyente con la opcion [-v])\n"
        "  -l                 almacena en el archivo spooler.log informacion \n"
        "                     explicativa del protocolo con el impresor\n"
        "  -d file            cambia el nombre del archivo spooler.log\n"
        "  -n                 guarda en la respuesta el numero de comando asociado\n\n"
        "  Funcionando en modo unica ejecucion:\n\n"
        "  -c comando         comando a enviar al impresor\n"
        "  -f archivo         contiene un conjunto de comandos a enviar al impr.\n"
        "  -r                 envia el archivo en forma repetitiva.\n\n"
        "  Funcionando como spooler:\n\n"
        "  -s dircom          directorio en donde ir a buscar los archivos\n"
        "  -a dirresp         directorio en donde dejar las respuestas\n\n"
        // This version's options after the text of old.
        "  Otras opciones:\n\n"
        "  -p port            1 a 4 (COM1 a COM4); un dispositivo serie, mejor por su\n"
        "                     nombre fijo /dev/serial/by-id/... (/dev/ttyUSB0 puede\n"
        "                     volver como /dev/ttyUSB1 al reconectar el adaptador);\n"
        "                     sim o sim:familia, el controlador emulado (829, mx7, lk50,\n"
        "                     n740); socket://host:puerto o rfc2217://host:puerto, un\n"
        "                     servidor de puertos serie en la red\n"
        "  -e codificacion    de los archivos de comandos: cp437 (los bytes tal cual, por\n"
        "                     omision) o utf-8 (enviados en la pagina de codigos 437)\n\n"
        "  Funcionando como servicio HTTP (excluyente con -c, -f y -s):\n\n"
        "  -H [dir:]puerto    recibe trabajos en http://dir:puerto/ (dir: 127.0.0.1)\n"
        "  -k archivo         token que cada pedido debe presentar (obligatorio si dir no\n"
        "                     es de esta maquina; el archivo legible solo por su dueno)\n"
        "  -C archivo         certificado para HTTPS (con -K)\n"
        "  -K archivo         clave privada del certificado\n\n";
    EXPECT_EQ(child_.output, usage);
}

// HTTP mode is a mode of its own: given with another mode, both are named and nothing runs
// (the other mode's precedence among -c, -f and -s stays as it was).
TEST_F(SpoolerRun, HttpModeWithAnotherModeIsAUsageErrorNamingBoth) {
    ASSERT_EQ(mkdir(Path("cmd").c_str(), 0755), 0);
    WriteFile(Path("cmd/venta.txt"), "*\r\n");
    WriteFile(Path("lote"), "*\r\n");
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"-s", "cmd", "-H", "8080"}, "-H y -s"},
        {{"-H", "127.0.0.1:8080", "-f", "lote"}, "-H y -f"},
        {{"-c", "*", "-H", "8080"}, "-H y -c"},
        {{"-s", "cmd", "-f", "lote", "-H", "8080"}, "-H y -f"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.named);
        std::filesystem::remove(Path("spooler.log"));
        auto args = std::vector<std::string>{"-p", "sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(child_.output.rfind("Opciones incompatibles: " + std::string(c.named) +
                                          " (el modo HTTP no se combina con -c, -f ni -s)\n"
                                          "\nUtilitario para transmitir",
                                      0),
                  0u)
            << child_.output;
        EXPECT_EQ(Log(), std::vector<std::string>{"**START SPOOLER**"});
    }
    EXPECT_TRUE(std::filesystem::exists(Path("cmd/venta.txt")));  // nothing was sent
    EXPECT_FALSE(std::filesystem::exists(Path("lote.ans")));
    EXPECT_FALSE(std::filesystem::exists(Path("respuesta.ans")));
}

TEST_F(SpoolerRun, UnknownSpeedAndEmptyCommandAreUsageErrorsThatNameTheValue) {
    struct Case {
        std::vector<std::string> args;
        const char* first;
    } cases[] = {
        {{"-v", "9601", "-c", "*"}, "Velocidad desconocida: -v 9601\n"},
        {{"-v", "rapido", "-c", "*"}, "Velocidad desconocida: -v rapido\n"},
        {{"-c", ""}, "Comando vacio: -c \"\"\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Run(c.args), 1);
        EXPECT_EQ(child_.output.rfind(std::string(c.first) + "\nUtilitario para transmitir", 0), 0u)
            << child_.output;
    }
    EXPECT_EQ(Count("A abrir COM1"), 0u);
}

// The service options are Windows' (the service manager's); here systemd's units run the spooler.
TEST_F(SpoolerRun, ServiceOptionsAreRefusedAsUsageErrorsSayingTheyAreWindows) {
    for (const char* option : {"--install-service", "--remove-service", "--run-service"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(Run({option, "caja1", "-p", "sim", "-s", "."}), 1);
        EXPECT_EQ(child_.output.rfind(std::string(option) +
                                          " es una opcion de Windows: aqui el servicio es "
                                          "spooler@ de systemd\n\nUtilitario para transmitir",
                                      0),
                  0u)
            << child_.output;
    }
    EXPECT_EQ(Count("A abrir COM1"), 0u);
}

// ---- One working directory, one spooler ----

TEST_F(SpoolerRun, SecondSpoolerInAWorkingDirectoryInUseIsRefusedBeforeItOpensItsPort) {
    StartEmulator(Fast());
    ASSERT_EQ(mkdir(Path("cmd").c_str(), 0755), 0);
    auto args = Port();
    args.insert(args.end(), {"-s", "cmd"});
    ASSERT_TRUE(Start(args));
    // The lock is held once it names its holder.
    ASSERT_TRUE(
        WaitForFileHolding(Path(".spooler.lck"), std::to_string(child_.pid) + "\n", kEventMs));
    for (std::vector<std::string> second :
         {std::vector<std::string>{"-c", "*"}, {"-f", "lote"}, {"-s", "cmd"}}) {
        Child other;
        auto otherArgs = Port();
        otherArgs.insert(otherArgs.end(), second.begin(), second.end());
        ASSERT_TRUE(other.Start(SPOOLER_PROGRAM, otherArgs, dir_));
        other.CloseInput();
        EXPECT_EQ(other.Wait(kEventMs), 7);
        EXPECT_NE(
            other.output.find("El directorio de trabajo " + dir_ + " esta en uso por el proceso " +
                              std::to_string(child_.pid) + ": no se envia nada"),
            std::string::npos)
            << other.output;
    }
    EXPECT_EQ(Count("A abrir COM1"), 0u) << "no port opened";
    EXPECT_FALSE(std::filesystem::exists(Path("respuesta.ans")));
}

TEST_F(SpoolerRun, LogNamedByOptionRotates) {
    WriteFile(Path("x.txt"), std::string(499999, '.'));
    EXPECT_EQ(Run({"-d", "x.txt"}), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("x.t_t")));
    EXPECT_EQ(Run({"-d", "x.txt"}), 1);
    EXPECT_EQ(ReadFile(Path("x.t_t")).size(), 499999u + 16 + 17 + 2);
    EXPECT_EQ(LogMessages(Path("x.txt")), std::vector<std::string>{"**START SPOOLER**"});
}

TEST_F(SpoolerRun, PortThatCannotBeOpened) {
    EXPECT_EQ(Run({"-p", "/nonexistent/ttyX", "-c", "*"}), 5);
    EXPECT_NE(child_.output.find("No pude abrir COM1\n"), std::string::npos);
    EXPECT_NE(child_.output.find("/nonexistent/ttyX"), std::string::npos) << child_.output;
    EXPECT_FALSE(std::filesystem::exists(Path("respuesta.ans")));
    // A COM number outside 1..4 is named as typed, never wrapped into another COM.
    EXPECT_EQ(Run({"-p", "65537", "-c", "*"}), 5);
    EXPECT_NE(child_.output.find("No pude abrir COM65537\n"), std::string::npos) << child_.output;
}

// ---- The modes ----

TEST_F(SpoolerRun, SaleInFileMode) {
    StartEmulator(Fast());
    const std::string subtotal = Fields({"C", "P", "Subtotal", "1"});
    std::string sale =
        OpenTicket + "\r\n" + Item + "\r\n" + subtotal + "\r\n" + Payment + "\r\nE\r\n";
    WriteFile(Path("venta.txt"), sale);
    auto args = Port();
    args.insert(args.end(), {"-l", "-f", "venta.txt"});
    EXPECT_EQ(Run(args), 0) << child_.output;
    auto records = Records(ReadFile(Path("venta.ans")));
    ASSERT_EQ(records.size(), 5u);
    for (auto& r : records) EXPECT_FALSE(Unrecoverable(r)) << r;
    EXPECT_FALSE(std::filesystem::exists(Path("TmpAns.Ans")));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"*", "*", CancelPayment, "E", "J", OpenTicket, Item,
                                                subtotal, Payment, "E"}));
    auto log = Log();
    EXPECT_TRUE(InOrder(
        log, {"**START SPOOLER**", "Enviando contenido de venta.txt", "A abrir COM1",
              "Comando completado: @|B|T", "Comando completado: E", "Archivo venta.txt finalizado",
              "Dejando ./venta.ans a disposición del usuario",
              "Fin de la operación con archivo venta.txt"}));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](auto& m) { return m.rfind("Respuesta: ", 0) == 0; }),
              5);
}

TEST_F(SpoolerRun, SingleCommandWithItsCode) {
    StartEmulator(Fast());
    auto args = Port();
    args.insert(args.end(), {"-l", "-n", "-c", "*"});
    EXPECT_EQ(Run(args), 0) << child_.output;
    auto records = Records(ReadFile(Path("respuesta.ans")), true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(0, 2), "*|");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"*", "*", "*"}))
        << "no document closing in this mode";
    // A second run replaces the answer with its own one record; nothing is left behind.
    WriteFile(Path("TmpAns.Ans"), "stale\r\n");
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(Records(ReadFile(Path("respuesta.ans")), true).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Path("TmpAns.Ans")));
}

TEST_F(SpoolerRun, UnrecoverableAnswerInEachMode) {
    StartEmulator(Fast());
    // '~' is no command of the controller: fiscal status bit 3, "Comando desconocido".
    auto unknown = [](const std::string& record) { return record.substr(17, 16)[15 - 3] == '1'; };
    {
        SCOPED_TRACE("single");
        auto args = Port();
        args.insert(args.end(), {"-c", "~"});
        EXPECT_EQ(Run(args), 6);
        auto records = Records(ReadFile(Path("respuesta.ans")));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(unknown(records[0])) << records[0];
        EXPECT_NE(child_.output.find("Error no recuperable en impresion:\n"), std::string::npos);
        EXPECT_NE(child_.output.find("Comando desconocido\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("file");
        std::filesystem::remove(Path("spooler.log"));
        // Refused inside a ticket: the ticket is cancelled.
        WriteFile(Path("lote"), OpenTicket + "\r\n~\r\n*\r\n");
        auto args = Port();
        args.insert(args.end(), {"-l", "-f", "lote"});
        EXPECT_EQ(Run(args), 6);
        auto records = Records(ReadFile(Path("lote.ans")));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_TRUE(unknown(records[1])) << records[1];
        auto sent = Sent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
                  (std::vector<std::string>{"~", CancelPayment, "E", "J"}));
    }
    {
        SCOPED_TRACE("spooler");
        ASSERT_EQ(mkdir(Path("cmd").c_str(), 0755), 0);
        WriteFile(Path("cmd/.lote"), "~\r\n*\r\n");
        ASSERT_EQ(rename(Path("cmd/.lote").c_str(), Path("cmd/LOTE.TXT").c_str()), 0);
        auto args = Port();
        args.insert(args.end(), {"-s", "cmd"});
        ASSERT_TRUE(Start(args));
        ASSERT_TRUE(WaitForFile(Path("cmd/lote.ans"), kEventMs));
        child_.Signal(SIGTERM);
        EXPECT_EQ(child_.Wait(kEventMs), 15);
        auto records = Records(ReadFile(Path("cmd/lote.ans")));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_TRUE(unknown(records[0])) << records[0];
        EXPECT_FALSE(Unrecoverable(records[1]));
        EXPECT_FALSE(std::filesystem::exists(Path("cmd/LOTE.TXT")));
    }
}

TEST_F(SpoolerRun, CommandDirectoryWithUpperCaseNamesAndAnswerDirectory) {
    StartEmulator(Fast());
    ASSERT_EQ(mkdir(Path("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    WriteFile(Path("in/x.ANS"), "*\r\n");  // never sent
    WriteFile(Path("in/.VENTA.TXT"), "*\r\nY\r\n");
    auto args = Port();
    args.insert(args.end(), {"-s", "in", "-a", "out", "-l"});
    ASSERT_TRUE(Start(args));
    ASSERT_EQ(rename(Path("in/.VENTA.TXT").c_str(), Path("in/VENTA.TXT").c_str()), 0);
    ASSERT_TRUE(WaitForFile(Path("out/venta.ans"), kEventMs));
    child_.Signal(SIGTERM);
    EXPECT_EQ(child_.Wait(kEventMs), 15);
    EXPECT_EQ(Records(ReadFile(Path("out/venta.ans"))).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(Path("in/VENTA.TXT")));
    EXPECT_TRUE(std::filesystem::exists(Path("in/x.ANS")));
    EXPECT_TRUE(
        InOrder(Log(), {"Enviando contenido de in/VENTA.TXT", "Archivo in/VENTA.TXT finalizado"}));
}

TEST_F(SpoolerRun, RepeatedFileEndsAtEscOrEndOfInput) {
    StartEmulator(Fast());
    WriteFile(Path("lote"), "*\r\n");
    auto args = Port();
    args.insert(args.end(), {"-l", "-r", "-f", "lote"});
    ASSERT_TRUE(Start(args));
    ASSERT_TRUE(child_.WaitOutput("Presione una tecla o <ESC> para finalizar...\n", kEventMs));
    ASSERT_EQ(write(child_.in, "x", 1), 1);  // another pass
    child_.output.clear();
    ASSERT_TRUE(child_.WaitOutput("Presione una tecla", kEventMs));
    child_.CloseInput();  // the end of the input counts as ESC
    EXPECT_EQ(child_.Wait(kEventMs), 0);
    EXPECT_EQ(Records(ReadFile(Path("lote.ans"))).size(), 1u) << "the last pass only";
    EXPECT_EQ(Sent().size(), 5u + 2u);
}

// ---- Signals ----

TEST_F(SpoolerRun, SignalsEndEachModeWithTheirStatus) {
    sim::Options silent = Fast();
    silent.faults.push_back({sim::FaultKind::Silence, 3, 0});  // the first command of the run
    StartEmulator(silent);
    WriteFile(Path("lote"), "*\r\n");
    ASSERT_EQ(mkdir(Path("cmd").c_str(), 0755), 0);
    // Passed over with a line in the log at the first scan: the scan is done, the wait between
    // scans begins.
    ASSERT_EQ(mkdir(Path("cmd/guardado").c_str(), 0755), 0);
    const char* scanned = "Se pasa por alto cmd/guardado: es un directorio";
    struct Case {
        std::vector<std::string> args;
        // What says the mode is into its wait: a text shown, or else lines logged.
        const char* shown;
        const char* logged;
        size_t times;
        int signal;
        int status;
    } cases[] = {
        // The third frame is the command's, which the silent controller never acknowledges.
        {{"-l", "-c", "*"}, nullptr, "Envio el comando: ", 3, SIGTERM, 15},
        {{"-r", "-f", "lote"}, "Presione una tecla", nullptr, 0, SIGTERM, 15},
        {{"-s", "cmd"}, nullptr, scanned, 1, SIGTERM, 15},
        {{"-s", "cmd"}, nullptr, scanned, 1, SIGINT, 2},
        {{"-s", "cmd"}, nullptr, scanned, 1, SIGABRT, 22},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + std::to_string(c.signal));
        std::filesystem::remove(Path("spooler.log"));
        auto args = Port();
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(Start(args));
        if (c.shown != nullptr) {
            ASSERT_TRUE(child_.WaitOutput(c.shown, kEventMs));
        } else {
            ASSERT_TRUE(WaitForLogged(Path("spooler.log"), c.logged, c.times)) << child_.output;
        }
        child_.Signal(c.signal);
        EXPECT_EQ(child_.Wait(kEventMs), c.status);
    }
}

// ---- The line ----

// An operator at the printer: takes the paper out when a given command reaches the controller
// and puts it back a while later (on a thread of the test, so the emulator never waits).
class Operator {
public:
    explicit Operator(sim::Runner* runner) : runner_(runner) {}
    ~Operator() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Called from the emulator's trace: the paper goes when a frame holding text arrives.
    void Trace(const std::string& line) {
        // The lock is taken only for a frame of the plan: a lock taken for every line of a busy
        // line would starve the operator's thread.
        size_t n = next_.load();
        if (n < plan_.size() && line.rfind("host -> ", 0) == 0 &&
            line.find(plan_[n].first) != std::string::npos) {
            std::lock_guard<std::mutex> lock(m_);
            runner_->emulator()->SetPrinterConditions(sim::kPrinterReceiptOut);
            due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan_[n].second);
            next_.store(n + 1);
            cv_.notify_all();
        }
    }
    void Plan(std::vector<std::pair<std::string, int>> plan) {
        plan_ = std::move(plan);
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_);
            for (size_t served = 0; served < plan_.size();) {
                cv_.wait(lock, [&] { return done_ || next_ > served; });
                if (done_) return;
                cv_.wait_until(lock, due_, [&] { return done_; });
                if (done_) return;
                runner_->emulator()->SetPrinterConditions(0);
                ++served;
            }
        });
    }

private:
    sim::Runner* runner_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, int>> plan_;
    std::atomic<size_t> next_{0};
    std::chrono::steady_clock::time_point due_;
    bool done_ = false;
    std::thread thread_;
};

TEST_F(SpoolerRun, PrinterConditionWaitedOutAndKeepAliveNotices) {
    Operator op(&runner_);
    // The X report prints: without paper the controller holds its answer and sends DC4 every
    // 100 ms; the paper is back after about 13 of them (one notice, at the 9th, whatever the
    // timing between 9 and 18). The date query answers at once, with the condition in its
    // printer status: the spooler waits it out with status requests.
    op.Plan({{"9|X<ETX>", 1350}, {"Y<ETX>", 300}});
    sim::Options o = Fast();
    o.keepAliveMs = 100;
    o.faults.push_back({sim::FaultKind::Dc2Storm, 6, 29});  // the first command after first use
    o.faults.push_back({sim::FaultKind::Dc2Storm, 7, 28});
    o.trace = [&op](const std::string& line) { op.Trace(line); };
    StartEmulator(o);
    WriteFile(Path("lote"), "*\r\n*\r\n" + Fields({"9", "X"}) + "\r\nY\r\n");
    auto args = Port();
    args.insert(args.end(), {"-f", "lote"});
    EXPECT_EQ(Run(args, 30000), 0) << child_.output;
    EXPECT_EQ(Count("Impresor Ocupado..."), 1u) << "29 DC2 in one exchange, then 28 in the next";
    EXPECT_EQ(Count("Falta Papel..."), 1u);
    EXPECT_NE(child_.output.find("Falta Papel...\n"), std::string::npos);
    EXPECT_TRUE(InOrder(
        Log(), {"Comando completado: 9|X", "Comando completado: Y", "Fatal Papel de Tickets",
                "Esperando que se solucione el error...", "Impresor Funcionando Correctamente"}));
    auto records = Records(ReadFile(Path("lote.ans")));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].substr(0, 16), Zero16) << "the record is the answer that cleared";
}

TEST_F(SpoolerRun, CommunicationFailureThenOk) {
    sim::Options o = Fast();
    // Silent for 6 s from the first command after first use: its three sends go unheard (the
    // exchange fails after 3 x 40 ticks, about 6.6 s), the next exchange is answered.
    o.faults.push_back({sim::FaultKind::Silence, 6, 6000});
    StartEmulator(o);
    WriteFile(Path("lote"), "*\r\n");
    auto args = Port();
    args.insert(args.end(), {"-f", "lote"});
    EXPECT_EQ(Run(args, 30000), 0) << child_.output;
    EXPECT_EQ(Count("Error de comunicaciones con la impresora"), 1u);
    EXPECT_EQ(Count("Comunicaciones OK"), 1u);
    EXPECT_EQ(Records(ReadFile(Path("lote.ans"))).size(), 1u);
}

TEST_F(SpoolerRun, SpeedSearchFindsTheController) {
    sim::Options o = Fast();
    o.speed = 2400;
    StartEmulator(o);
    auto args = Port();
    args.insert(args.end(), {"-t", "-c", "*"});
    EXPECT_EQ(Run(args, 30000), 0) << child_.output;
    EXPECT_NE(child_.output.find("Controlador detectado a 2400 baudios\n\n"), std::string::npos)
        << child_.output;
    EXPECT_EQ(Records(ReadFile(Path("respuesta.ans"))).size(), 1u);
}

}  // namespace

// Idle, with the port open and no file to send: the loss is noticed within a second or two and
// the device taken up again as soon as it is back; a sale dropped then prints once.
TEST_F(SpoolerRun, IdleSpoolerNoticesALostDeviceAtOnce) {
    StartEmulator(Fast());
    const std::string line = Path("linea");
    PointLink(line, runner_.SlavePath());
    ASSERT_EQ(mkdir(Path("in").c_str(), 0755), 0);
    ASSERT_TRUE(Start({"-p", line, "-s", "in"}));
    WriteFile(Path("in/.uno"), "*\r\n");
    ASSERT_EQ(rename(Path("in/.uno").c_str(), Path("in/uno").c_str()), 0);
    ASSERT_TRUE(WaitForFile(Path("in/uno.ans"), kEventMs));

    // The device node goes with the device (its pty's number may soon serve another program).
    runner_.Stop();
    unlink(line.c_str());
    ASSERT_TRUE(child_.WaitOutput("se perdió el dispositivo " + line, kEventMs)) << child_.output;
    sim::Options back = Fast();
    back.paperPath = Path("papel");
    StartEmulator(back);
    PointLink(line, runner_.SlavePath());
    ASSERT_TRUE(child_.WaitOutput("Dispositivo " + line + " disponible nuevamente", kEventMs))
        << child_.output;

    std::string sale = OpenTicket + "\r\n" + Item + "\r\n" + Payment + "\r\nE\r\n";
    WriteFile(Path("in/.venta"), sale);
    ASSERT_EQ(rename(Path("in/.venta").c_str(), Path("in/venta").c_str()), 0);
    ASSERT_TRUE(WaitForFile(Path("in/venta.ans"), kEventMs)) << child_.output;
    auto records = Records(ReadFile(Path("in/venta.ans")));
    ASSERT_EQ(records.size(), 4u);
    for (auto& r : records) EXPECT_FALSE(Unrecoverable(r)) << r;
    EXPECT_EQ(Occurrences(ReadFile(Path("papel")), "Yerba mate"), 1u);
}

// The device goes away in the middle of a file: the command in flight goes out again on the line
// opened anew, and the file is answered once, whole.
TEST_F(SpoolerRun, DeviceThatGoesAwayAndComesBackUnderTheSamePath) {
    StartEmulator();  // paced at 9600 baud: the file takes seconds
    const std::string line = Path("linea");
    PointLink(line, runner_.SlavePath());
    ASSERT_EQ(mkdir(Path("in").c_str(), 0755), 0);
    ASSERT_TRUE(Start({"-p", line, "-s", "in"}));
    std::string requests;
    for (int i = 0; i < 30; ++i) requests += "*\r\n";
    WriteFile(Path("in/.muchos"), requests);
    ASSERT_EQ(rename(Path("in/.muchos").c_str(), Path("in/muchos").c_str()), 0);
    // Into the file: a few of its commands answered, most still to go.
    ASSERT_TRUE(WaitForLogged(Path("spooler.log"), "Enviando contenido de in/muchos"))
        << child_.output;
    ASSERT_TRUE(WaitForLogged(Path("spooler.log"), "Comando completado: *", 3)) << child_.output;
    runner_.Stop();
    unlink(line.c_str());
    ASSERT_TRUE(child_.WaitOutput("se perdió el dispositivo " + line, kEventMs)) << child_.output;

    // Back under the same path after 2.5 s: the spooler's first tries (a second apart) find
    // nothing there. A slower machine makes fewer tries; none is a wait for an event.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    StartEmulator();
    PointLink(line, runner_.SlavePath());
    ASSERT_TRUE(WaitForFile(Path("in/muchos.ans"), 2 * kEventMs)) << child_.output;
    child_.Signal(SIGTERM);
    EXPECT_EQ(child_.Wait(kEventMs), 15);

    auto records = Records(ReadFile(Path("in/muchos.ans")));
    ASSERT_EQ(records.size(), 30u);
    for (auto& r : records) EXPECT_FALSE(Unrecoverable(r)) << r;
    auto log = Log();
    auto count = [&](const std::string& part) {
        return std::count_if(log.begin(), log.end(),
                             [&](auto& m) { return m.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("Comunicación interrumpida: se perdió el dispositivo " + line + ": "), 1);
    EXPECT_EQ(count("Dispositivo " + line + " disponible nuevamente"), 1);
    EXPECT_EQ(count("Error de comunicaciones con la impresora"), 0);
    EXPECT_TRUE(InOrder(
        log, {"Enviando contenido de in/muchos", "Dispositivo " + line + " disponible nuevamente",
              "Archivo in/muchos finalizado"}));
}
