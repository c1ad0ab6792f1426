// The spooler's HTTP mode end to end: the program against the controller emulator over a
// pseudo-terminal, spoken to over real HTTP on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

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
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain");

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
    for (int i = 0; i < 100; ++i) {
        auto g = Get(location);
        ASSERT_TRUE(g);
        job = json::parse(g->body);
        if (job["state"] == "done") break;
        usleep(100000);
    }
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
    // The device node goes with the device (its pty's number may soon serve another program).
    runner_.Stop();
    unlink(line.c_str());
    ASSERT_TRUE(child_.WaitOutput("se perdió el dispositivo " + line, 15000)) << child_.output;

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
    double start = NowMs();
    bool midway = false;
    while (!midway && NowMs() - start < 30000) {
        for (auto& m : LogMessages(dir_ + "/spooler.log"))
            if (m.rfind("Comando completado: B|Yerba", 0) == 0) midway = true;
        if (!midway) usleep(20000);
    }
    ASSERT_TRUE(midway);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Post(c.body, c.type);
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
    // The server listens before the controller is asked for its family: wait for the answer.
    json status;
    for (double start = NowMs(); NowMs() - start < 20000; usleep(50000)) {
        auto s = Get("/v1/status");
        ASSERT_TRUE(s);
        status = json::parse(s->body);
        if (!status["family"].is_null()) break;
    }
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
