// The spooler's HTTP mode end to end: the program against the controller emulator over a
// pseudo-terminal, spoken to over real HTTP on loopback.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "http_fixture.h"

using nlohmann::json;

namespace {

TEST_F(HttpRun, SaleAsTextAndAsJsonAnswersLikeTheFileMode) {
    StartEmulator();
    std::string expected = FileModeAnswer("f1");
    ASSERT_FALSE(expected.empty());
    runner_.Stop();
    StartEmulator();  // a fresh controller: the same receipt number again
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    auto text = Post(Sale, "text/plain");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200) << text->body;
    EXPECT_EQ(text->body, expected);
    // No charset: the body is UTF-8, and so is the answer, which says so.
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain; charset=utf-8");

    child_.Signal(SIGKILL);
    child_.Wait(5000);
    runner_.Stop();
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    auto j = Post(SaleJson().dump(), "application/json");
    ASSERT_TRUE(j);
    ASSERT_EQ(j->status, 200) << j->body;
    json answer = json::parse(j->body);
    EXPECT_EQ(answer["state"], "done");
    EXPECT_EQ(answer["text"], expected);  // the records are ASCII
    ASSERT_EQ(answer["answer"].size(), 7u);
    const json& close = answer["answer"][6];
    EXPECT_EQ(close["code"], "E");
    // The closing's record, field by field.
    std::string last = expected.substr(expected.rfind("\r\n", expected.size() - 3) + 2);
    last.erase(last.size() - 2);
    std::string rebuilt = close["printerStatus"]["bits"].get<std::string>() + "|" +
                          close["fiscalStatus"]["bits"].get<std::string>();
    for (auto& f : close["fields"]) rebuilt += "|" + f.get<std::string>();
    EXPECT_EQ(rebuilt, last);
    // Each set bit has its message: bit 9 of the fiscal status after a sale.
    EXPECT_EQ(close["fiscalStatus"]["bits"].get<std::string>()[15 - 9], '1');
    EXPECT_EQ(close["fiscalStatus"]["messages"], json::array({"Memoria Fiscal inicializada"}));

    // Asynchronously: 202 and a Location whose job ends done with the same kind of answer.
    auto a = Post(SaleJson().dump(), "application/json", {{"Prefer", "respond-async"}});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 202) << a->body;
    std::string location = a->get_header_value("Location");
    ASSERT_EQ(location.rfind("/v1/jobs/", 0), 0u);
    json job;
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto g = Get(location);
            if (!g) ADD_FAILURE() << location << " went unanswered";
            job = g ? json::parse(g->body) : json();
            return !g || job["state"] == "done";
        },
        kEventMs, "the job to be done", WakeOn::Interval(100), [&] { return job.dump(); }));
    EXPECT_EQ(job["state"], "done");
    EXPECT_EQ(job["answer"].size(), 7u);
}

// While the device is gone, new jobs are refused with 503 and Retry-After and the status says
// why; once it is back under the same path, a sale goes through and prints once.
TEST_F(HttpRun, WhileTheDeviceIsGoneNewJobsAre503ThenItIsBack) {
    StartEmulator();
    const std::string line = dir_ + "/linea";
    PointLink(line, runner_.SlavePath());
    ASSERT_NE(StartSpooler({}, line), 0) << child_.output;
    // The server listens before the port is opened: the device goes once the controller has
    // answered (its family is known), not before the spooler could open it.
    ASSERT_TRUE(WaitForFamily()) << child_.output;
    // The device node goes with the device (its pty's number may soon serve another program).
    runner_.Stop();
    unlink(line.c_str());
    ASSERT_TRUE(child_.WaitOutput("se perdió el dispositivo " + line, 15000)) << child_.output;
    // The log says it a moment before the status does: new jobs are refused once it does.
    ASSERT_TRUE(WaitForStatus([](const json& s) { return s["device"] == "gone"; },
                              "the device gone in the status"));

    auto refused = Post(Sale, "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
    EXPECT_EQ(json::parse(refused->body)["error"]["status"], 503) << refused->body;
    auto status = Get("/v1/status");
    ASSERT_TRUE(status);
    json facts = json::parse(status->body);
    EXPECT_EQ(facts["device"], "gone") << status->body;
    EXPECT_NE(facts["lastError"].dump().find("se perdi"), std::string::npos) << status->body;

    StartEmulator();
    PointLink(line, runner_.SlavePath());
    ASSERT_TRUE(child_.WaitOutput("Dispositivo " + line + " disponible nuevamente", 15000))
        << child_.output;
    auto sale = Post(Sale, "text/plain");
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->status, 200) << sale->body;
    EXPECT_EQ(Get("/v1/status") ? json::parse(Get("/v1/status")->body)["device"] : json(), "ok");
    std::string paper = ReadFile(dir_ + "/paper.txt");
    EXPECT_EQ(Occurrences(paper, "Yerba mate"), 1u) << paper;
}

TEST_F(HttpRun, AKeyGetsItsStoredAnswerAfterARestartAndAnotherBodyIsAConflict) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    httplib::Headers key = {{"Idempotency-Key", "caja1-venta-000123"}};
    auto first = Post(Sale, "text/plain", key);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(SaleItemsSent(), 1u);

    child_.Signal(SIGKILL);
    EXPECT_EQ(child_.Wait(5000), 128 + SIGKILL);
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    auto again = Post(Sale, "text/plain", key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, first->body);
    EXPECT_EQ(again->get_header_value("Location"), first->get_header_value("Location"));
    EXPECT_EQ(SaleItemsSent(), 1u);  // nothing of the sale went out again

    auto other = Post(Sale + "E\r\n", "text/plain", key);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 409);
    EXPECT_NE(
        json::parse(other->body)["error"]["reason"].get<std::string>().find("caja1-venta-000123"),
        std::string::npos);
}

TEST_F(HttpRun, AJobInFlightWhenKilledIsFinishedOnRestartAndNothingPrintsTwice) {
    StartEmulator(true);  // printing takes time: the spooler is killed in the middle of the sale
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    httplib::Headers key = {{"Idempotency-Key", "caja2-venta-7"}};
    auto accepted = Post(Sale, "text/plain",
                         {{"Idempotency-Key", "caja2-venta-7"}, {"Prefer", "respond-async"}});
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 202) << accepted->body;
    ASSERT_TRUE(WaitForLogged(dir_ + "/spooler.log", ": Comando completado: B|Yerba"));
    child_.Signal(SIGKILL);
    EXPECT_EQ(child_.Wait(5000), 128 + SIGKILL);

    ASSERT_NE(StartSpooler(), 0) << child_.output;
    auto answer = Post(Sale, "text/plain", key);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    size_t records = 0;
    for (size_t p = answer->body.find("\r\n"); p != std::string::npos;
         p = answer->body.find("\r\n", p + 2))
        ++records;
    EXPECT_EQ(records, 7u) << answer->body;
    EXPECT_NE(ReadFile(dir_ + "/spooler.log").find("Se retoma el trabajo 1 despues de"),
              std::string::npos);
    runner_.Stop();
    std::string paper = ReadFile(dir_ + "/paper.txt");
    for (const char* item : {"Yerba mate", "Galletitas", "Leche entera"})
        EXPECT_EQ(Occurrences(paper, item), 1u) << item << "\n" << paper;
}

TEST_F(HttpRun, RefusalsAreJsonErrorsNamingTheLineAndTheReason) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    struct Case {
        const char* what;
        std::string body;
        std::string type;
        int status;
        int line;  // 0: none named
        httplib::Headers headers = {};
    } cases[] = {
        {"NUL byte", std::string("*\r\nB\x1cYer\0ba\r\n", 13), "text/plain", 400, 2},
        {"line too long to frame", "*\n" + std::string(600, 'x') + "\n", "text/plain", 400, 2},
        {"empty job", "\r\n  \r\n", "text/plain", 400, 0},
        {"bad JSON", "{\"commands\": [[\"*\"]", "application/json", 400, 0},
        {"not a list of fields", "{\"commands\": [[\"*\"], \"B\"]}", "application/json", 400, 2},
        {"character outside code page 437", "{\"commands\": [[\"B\", \"\xe2\x82\xac\"]]}",
         "application/json", 400, 1},
        {"over the size limit", std::string((1 << 20) + 1, '*'), "text/plain", 413, 0},
        {"unknown type", "*", "application/xml", 415, 0},
        // Every error of the JSON parser is the request's, whatever bytes it quotes.
        {"JSON string not UTF-8", "{\"commands\": [[\"\xff\"]]}", "application/json", 400, 0},
        {"JSON number out of range", "{\"commands\": [[\"*\", 1e999]]}", "application/json", 400,
         0},
        // Text is UTF-8 unless it says otherwise.
        {"text character outside code page 437",
         "*\r\nI\x1c"
         "5 \xe2\x82\xac\x1c"
         "0\r\n",
         "text/plain", 400, 2},
        {"text bytes that are not UTF-8",
         "*\r\nI\x1c"
         "Caf\xe9\x1c"
         "0\r\n",
         "text/plain; charset=utf-8", 400, 2},
        {"another charset", "*\r\n", "text/plain; charset=iso-8859-1", 415, 0},
        {"two keys",
         "*\r\n",
         "text/plain",
         400,
         0,
         {{"Idempotency-Key", "uno"}, {"Idempotency-Key", "dos"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Post(c.body, c.type, c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        json e = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(e.is_object()) << r->body;
        EXPECT_EQ(e["error"]["status"], c.status);
        EXPECT_FALSE(e["error"]["reason"].get<std::string>().empty());
        EXPECT_EQ(e["error"]["line"], c.line == 0 ? json(nullptr) : json(c.line)) << r->body;
    }
    auto missing = Get("/v1/jobs/999");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(SaleItemsSent(), 0u);
    // Nothing refused reached the line: the controller still answers a job.
    auto ok = Post("*\r\n", "text/plain");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

// A sale the controller refuses fails: the spooler closes the documents and sends nothing more of
// it; the request gets 422 with the line, the reason and the records of the lines sent, as text
// and as JSON; its key gets the same again, its resource and the status say so; and the next sale
// goes through.
TEST_F(HttpRun, RefusedSaleIsA422AndItsLaterLinesAreNeverSent) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    std::string badText = Sale;
    size_t quantity = badText.find(
        "\x1c"
        "1.0\x1c");
    ASSERT_NE(quantity, std::string::npos);
    badText.replace(quantity, 5,
                    "\x1c"
                    "uno");
    json badJson = SaleJson();
    badJson["commands"][1][2] = "uno";
    struct Case {
        const char* what;
        std::string before;  // a job sent first
        std::string body, type;
        int line;
        std::string reason;
    } cases[] = {
        {"text, a quantity that is no number", "", badText, "text/plain", 2,
         "Datos no validos en un campo"},
        {"JSON, a quantity that is no number", "", badJson.dump(), "application/json", 2,
         "Datos no validos en un campo"},
        {"a ticket that an earlier job left open",
         "@\x1c"
         "B\x1c"
         "T\r\n",
         Sale, "text/plain", 1, "Comando invalido para el estado actual"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.before.empty()) {
            auto before = Post(c.before, "text/plain");
            ASSERT_TRUE(before);
            ASSERT_EQ(before->status, 200) << before->body;
        }
        httplib::Headers key = {{"Idempotency-Key", "caja9-" + std::to_string(++n)}};
        auto r = Post(c.body, c.type, key);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 422) << r->body;
        json body = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << r->body;
        EXPECT_EQ(body["state"], "failed");
        EXPECT_EQ(body["error"]["status"], 422);
        EXPECT_EQ(body["error"]["line"], c.line);
        EXPECT_EQ(body["error"]["reason"], c.reason);
        EXPECT_EQ(body["error"]["documentsClosed"], true);
        EXPECT_EQ(body["answer"].size(), static_cast<size_t>(c.line)) << r->body;
        EXPECT_EQ(Occurrences(body["text"].get<std::string>(), "\r\n"),
                  static_cast<size_t>(c.line));
        std::string location = r->get_header_value("Location");
        ASSERT_EQ(location.rfind("/v1/jobs/", 0), 0u) << location;

        auto again = Post(c.body, c.type, key);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 422);
        EXPECT_EQ(again->body, r->body);
        auto job = Get(location);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->status, 200);
        EXPECT_EQ(json::parse(job->body), body);
        auto status = Get("/v1/status");
        ASSERT_TRUE(status);
        EXPECT_NE(status->body.find("la linea " + std::to_string(c.line) + " fue rechazada"),
                  std::string::npos)
            << status->body;

        auto next = Post(Sale, "text/plain");  // the closing left the controller ready
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200) << next->body;
    }
    runner_.Stop();
    // The refused sales printed nothing after their refused line: only the good sales' items.
    std::string paper = ReadFile(dir_ + "/paper.txt");
    EXPECT_EQ(Occurrences(paper, "Galletitas"), 3u) << paper;
    EXPECT_EQ(Occurrences(paper, "Leche entera"), 3u) << paper;
}

// A text body is UTF-8 (no charset, or charset=utf-8), sent in code page 437 as JSON is; with
// charset=ibm437 (or cp437) its bytes are code page 437 already. The answer comes back in the
// request's charset, named in its Content-Type.
TEST_F(HttpRun, TextIsUtf8UnlessItSaysCodePage437AndTheAnswerComesBackInIt) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    auto job = [](const std::string& cafe) {
        return "]\x1c"
               "1\x1c" +
               cafe +
               "\r\n^\x1c"
               "1\r\nH\r\nI\x1c" +
               cafe +
               " con leche\x1c"
               "0\r\nJ\r\n";
    };
    const std::string utf8 = "Caf\xc3\xa9", cp437 = "Caf\x82";
    struct Case {
        const char* type;
        std::string body;
        const char* answerType;
        std::string answerCafe;  // the header line read back, in the answer's charset
    } cases[] = {
        {"text/plain", job(utf8), "text/plain; charset=utf-8", utf8},
        {"TEXT/PLAIN; Charset=\"UTF-8\"", job(utf8), "text/plain; charset=utf-8", utf8},
        {"text/plain; charset=ibm437", job(cp437), "text/plain; charset=ibm437", cp437},
        {"text/plain; charset=CP437", job(cp437), "text/plain; charset=ibm437", cp437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto r = Post(c.body, c.type);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), c.answerType);
        EXPECT_NE(r->body.find("|" + c.answerCafe + "\r\n"), std::string::npos) << r->body;
    }
    runner_.Stop();
    std::string paper = ReadFile(dir_ + "/paper.txt");
    EXPECT_EQ(Occurrences(paper, "Caf\xc3\xa9 con leche"), 4u) << paper;
    EXPECT_EQ(Occurrences(paper, "\xe2\x94\x9c"), 0u)
        << "UTF-8 printed as code page 437: " << paper;
}

// Out of paper, whether the controller holds its answer back (DC4) or its status words say so:
// the job is waiting for the printer and the status names the condition as the log does, until
// the paper is back.
TEST_F(HttpRun, OutOfPaperShowsAsWaitingForThePrinterUntilThePaperIsBack) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    struct Case {
        const char* what;
        std::string job;
        const char* condition;
    } cases[] = {
        {"the controller holds its answer back",
         "H\r\nI\x1c"
         "hola\x1c"
         "0\r\nJ\r\n",
         "Falta Papel..."},
        {"the status words say so", "*\r\n", "Fatal Papel de Tickets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runner_.emulator()->SetPrinterConditions(sim::kPrinterPaperOut);
        auto a = Post(c.job, "text/plain", {{"Prefer", "respond-async"}});
        ASSERT_TRUE(a);
        ASSERT_EQ(a->status, 202) << a->body;
        std::string location = a->get_header_value("Location");
        json facts, job;
        auto look = [&] {
            auto s = Get("/v1/status");
            auto j = Get(location);
            if (!s || !j) return false;
            facts = json::parse(s->body);
            job = json::parse(j->body);
            return true;
        };
        EXPECT_TRUE(WaitUntil(
            [&] {
                return look() && facts["printerCondition"] == c.condition &&
                       job["state"] == "waiting for the printer";
            },
            kEventMs, "the job waiting for the printer", WakeOn::Interval(50)));
        EXPECT_EQ(facts["printerCondition"], c.condition) << facts.dump();
        EXPECT_EQ(job["state"], "waiting for the printer") << job.dump();

        runner_.emulator()->SetPrinterConditions(0);
        EXPECT_TRUE(WaitUntil([&] { return look() && job["state"] == "done"; }, kEventMs,
                              "the job done", WakeOn::Interval(50)));
        EXPECT_EQ(job["state"], "done") << job.dump();
        EXPECT_TRUE(facts["printerCondition"].is_null()) << facts.dump();
    }
}

// The store at start: emptied, deleted or damaged while its marker shows that it kept jobs, the
// spooler does not start (status 11, the files and what to do in the log) instead of a new store
// under which a key already answered would print again; the store put back, the key gets its
// stored answer and nothing prints twice.
TEST_F(HttpRun, AStoreMissingEmptiedOrDamagedStopsTheStartWithStatus11) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    httplib::Headers key = {{"Idempotency-Key", "caja3-venta-1"}};
    auto first = Post(Sale, "text/plain", key);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    child_.Signal(SIGKILL);
    child_.Wait(5000);
    const std::string db = dir_ + "/spooler-http.db";
    {
        sqlite3* h = nullptr;  // the log folded into the file, as a copy would be taken
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    const std::string copy = dir_ + "/copia.db";
    std::filesystem::copy_file(db, copy);
    auto putBack = [&] {
        for (const char* suffix : {"-wal", "-shm"}) unlink((db + suffix).c_str());
        std::filesystem::copy_file(copy, db, std::filesystem::copy_options::overwrite_existing);
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"emptied", [&] { ASSERT_EQ(truncate(db.c_str(), 0), 0); }},
        {"deleted", [&] { ASSERT_EQ(unlink(db.c_str()), 0); }},
        {"damaged in the middle",
         [&] {
             std::string bytes = ReadFile(db);
             ASSERT_GT(bytes.size(), 8192u);
             std::fill(bytes.begin() + 4096, bytes.end(), '\xAA');
             WriteFile(db, bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putBack();
        c.damage();
        Child refused;
        ASSERT_TRUE(
            refused.Start(SPOOLER_PROGRAM, {"-p", runner_.SlavePath(), "-H", "127.0.0.1:0"}, dir_));
        EXPECT_EQ(refused.Wait(20000), 11) << refused.output;
        EXPECT_NE(refused.output.find("spooler-http.db.id"), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find("Restaure"), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find("Escuchando"), std::string::npos) << refused.output;
    }
    putBack();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    auto again = Post(Sale, "text/plain", key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, first->body);
    EXPECT_EQ(SaleItemsSent(), 1u);  // nothing of the sale went out again
}

TEST_F(HttpRun, TokenIsAskedAndNeverLogged) {
    StartEmulator();
    const std::string secret = "s3cr3t-token-4242";
    WriteFile(dir_ + "/token", secret + "\n");
    chmod((dir_ + "/token").c_str(), 0644);
    {  // a token file others may read, and an outside address without a token: refused
        Child c;
        ASSERT_TRUE(c.Start(SPOOLER_PROGRAM,
                            {"-p", runner_.SlavePath(), "-H", "127.0.0.1:0", "-k", "token"}, dir_));
        EXPECT_EQ(c.Wait(10000), 10);
        Child d;
        ASSERT_TRUE(d.Start(SPOOLER_PROGRAM, {"-p", runner_.SlavePath(), "-H", "0.0.0.0:0"}, dir_));
        EXPECT_EQ(d.Wait(10000), 10);
    }
    chmod((dir_ + "/token").c_str(), 0600);
    ASSERT_NE(StartSpooler({"-k", "token"}), 0) << child_.output;
    for (const char* given : {"", "Bearer wrong", "s3cr3t-token-4242"}) {
        httplib::Headers h;
        if (*given) h.emplace("Authorization", given);
        auto r = Get("/v1/status", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << given;
        EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer");
    }
    auto r = Post("*\r\n", "text/plain", {{"Authorization", "Bearer " + secret}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    std::string log = ReadFile(dir_ + "/spooler.log");
    EXPECT_NE(log.find("Pedido sin autorizacion"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(HttpRun, AnAddressInUseEndsWithStatus9) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    std::string other = dir_ + "/other";
    std::filesystem::create_directory(other);
    Child c;
    ASSERT_TRUE(
        c.Start(SPOOLER_PROGRAM, {"-p", "sim", "-H", "127.0.0.1:" + std::to_string(port_)}, other));
    EXPECT_EQ(c.Wait(10000), 9);
    EXPECT_NE(ReadFile(other + "/spooler.log")
                  .find("No pude escuchar en 127.0.0.1:" + std::to_string(port_)),
              std::string::npos);
}

TEST_F(HttpRun, StatusAndThePageShownByABrowser) {
    StartEmulator();
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    json status;
    ASSERT_TRUE(WaitForFamily(&status));
    EXPECT_EQ(status["port"], runner_.SlavePath());
    EXPECT_EQ(status["family"], "QTR/LK-50V");
    ASSERT_TRUE(status["model"].is_string());
    EXPECT_EQ(status["speed"], 9600);
    EXPECT_EQ(status["queue"], 0);
    EXPECT_EQ(status["device"], "ok");

    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0)
        GTEST_SKIP() << browser << " is not installed (Debian package chromium)";
    std::string profile = dir_ + "/profile";
    std::filesystem::create_directory(profile);
    std::string dom = dir_ + "/dom.html";
    std::string command =
        std::string(browser) +
        " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --user-data-dir=" +
        profile + " --dump-dom http://127.0.0.1:" + std::to_string(port_) + "/ > " + dom +
        " 2>/dev/null";
    int rc = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
    std::string page = ReadFile(dom);
    EXPECT_NE(page.find("QTR/LK-50V"), std::string::npos) << page;
    EXPECT_NE(page.find(status["model"].get<std::string>()), std::string::npos) << page;
}

}  // namespace
