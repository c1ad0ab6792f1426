// HTTP mode's handlers and engine over a scripted controller, on virtual time: a refused line ends
// its job failed (also when the spooler dies around the refusal and a restart takes it up), the
// warnings of the status words, the store met damaged while running, and requests that never
// wait for another's disk sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fiscal/fiscal.h"
#include "fixture.h"
#include "scripted_port.h"
#include "spooler/http.h"
#include "spooler/journal.h"
#include "spooler/spooler.h"

using httpmode::Reply;
using httpmode::Request;
using nlohmann::json;

namespace {

struct Killed {};

const Bytes CancelPayment =
    "D\x1c \x1c"
    "0.0\x1c"
    "C\x1c"
    "0";

// The controller's memory, as a real one keeps it: the last frame it executed, so that the same
// frame sent again after a restart is answered without being executed twice, and whether a
// fiscal document is open ("@" opens one, "E" or a cancelling payment closes it; while it is
// open every answer's fiscal status says so, bits 12 and 13). A command with a field "mal" is
// refused (fiscal status bit 4, a field not valid); "Q" answers with the fiscal status word given
// as its field.
struct Ledger {
    std::vector<Bytes> executed;
    bool have = false;
    unsigned char lastSeq = 0;
    Bytes lastText;
    std::vector<int> lastAnswer;
    int frames = 0;
    bool documentOpen = false;
    int dieBefore = 0;   // at this frame the spooler dies before the controller gets it
    int dieAfter = 0;    // at this frame it dies after the controller executed it
    char dieAtStep = 0;  // it dies once a journal line of this kind is on the disk
    std::function<void(char step)>
        atStep;  // what happens meanwhile, once a journal line is on the disk
};

Ledger ledger;

std::vector<int> LedgerReact(const Bytes& text, unsigned char seq) {
    ++ledger.frames;
    if (ledger.frames == ledger.dieBefore) throw Killed{};
    if (!(ledger.have && seq == ledger.lastSeq && text == ledger.lastText)) {
        ledger.executed.push_back(text);
        ledger.have = true;
        ledger.lastSeq = seq;
        ledger.lastText = text;
        Bytes fiscal = "0000";
        if (text.rfind("Q\x1c", 0) == 0 && text.size() >= 6) fiscal = text.substr(2, 4);
        bool refused = text.find("\x1cmal") != Bytes::npos;
        if (refused) fiscal = "0010";
        unsigned char code = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        if (!refused && code == '@') ledger.documentOpen = true;
        if (!refused && (code == 'E' || text == CancelPayment)) ledger.documentOpen = false;
        if (ledger.documentOpen) {
            char word[16];
            snprintf(word, sizeof word, "%04X",
                     static_cast<unsigned>(std::stoul(fiscal, nullptr, 16)) | 0x3000u);
            fiscal = word;
        }
        ledger.lastAnswer = Ack() + Frame(seq, code,
                                          "\x1c"
                                          "0000\x1c" +
                                              fiscal);
    }
    if (ledger.frames == ledger.dieAfter) throw Killed{};
    return ledger.lastAnswer;
}

// The spooler dies once a journal line of the ledger's step is on the disk.
class StepWatch : public ObserverRelay {
public:
    void Journaled(char step, int record) override {
        if (step == ledger.dieAtStep) throw Killed{};
        if (ledger.atStep) ledger.atStep(step);
        ObserverRelay::Journaled(step, record);
    }
};

Request Post(const std::string& body, const std::string& type, httpmode::HeaderList headers = {}) {
    Request r;
    r.method = "POST";
    r.path = "/v1/jobs";
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", type);
    r.body = body;
    r.remoteAddr = "127.0.0.1";
    return r;
}

Request Get(const std::string& path) {
    Request r;
    r.method = "GET";
    r.path = path;
    r.remoteAddr = "127.0.0.1";
    return r;
}

bool Ready(const std::shared_future<Reply>& reply, int seconds = 0) {
    return reply.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

std::string HeaderOf(const Reply& reply, const std::string& name) {
    for (const auto& [n, v] : reply.headers)
        if (n == name) return v;
    return "";
}

class HttpEngineTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        ledger = Ledger{};
        controller.fallback = LedgerReact;
        NewParts(&watch_);
        SpoolerMode = true;
        engine_ = std::make_unique<httpmode::JobEngine>(parts());
        ASSERT_EQ(ExitOf([this] { engine_->OpenJobs(); }), -1);
    }
    void TearDown() override {
        engine_.reset();
        SpoolerTest::TearDown();
    }
    httpmode::JobEngine& engine() { return *engine_; }
    // Hands a request to the engine; the reply comes now or when its job ends.
    std::shared_future<Reply> Send(const Request& request) {
        auto promise = std::make_shared<std::promise<Reply>>();
        std::shared_future<Reply> reply = promise->get_future().share();
        engine_->HandleRequest(request, [promise](Reply r) { promise->set_value(std::move(r)); });
        return reply;
    }
    // What a new process starts from: nothing in memory, the port closed; then HTTP mode's start
    // up to the job the journal left in flight, finished.
    void Restart() {
        engine_.reset();
        NewParts(&watch_);
        engine_ = std::make_unique<httpmode::JobEngine>(parts());
        Puertos[0] = PUERTO{};
        controller.rx.clear();
        ledger.dieBefore = ledger.dieAfter = 0;
        ledger.dieAtStep = 0;
        ledger.frames = 0;
        ASSERT_EQ(ExitOf([this] { engine_->OpenJobs(); }), -1);
        int64_t resumed = engine_->TakeUpJournal();
        if (resumed == 0) parts().journal.resume() = ResumePoint{};
        FirstUse();
        if (resumed != 0) engine_->RunJob(resumed, true);
    }
    StepWatch watch_;
    std::unique_ptr<httpmode::JobEngine> engine_;
    // How many times the controller executed a command text.
    static size_t Executed(const Bytes& text) {
        return static_cast<size_t>(
            std::count(ledger.executed.begin(), ledger.executed.end(), text));
    }
};

const std::string Sale =
    "@\x1cT\r\nB\x1cmal\r\nB\x1c"
    "dos\r\nE\x1c"
    "fin\r\n";

// A line refused by the controller: its record, then the closing of the documents, then nothing
// more of the job, which ends failed; a synchronous request gets 422 with the error, the records
// of the lines sent and the job's Location; its key gets the same again; the job's resource and
// the status say so.
TEST_F(HttpEngineTest, RefusedLineEndsTheJobFailedAfterTheClosing) {
    auto reply = Send(Post(Sale, "text/plain", {{"Idempotency-Key", "caja-1"}}));
    ASSERT_FALSE(Ready(reply));  // synchronous: it waits for its job
    ASSERT_TRUE(engine().RunQueuedJob());
    ASSERT_TRUE(Ready(reply));
    Reply r = reply.get();
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(HeaderOf(r, "Location"), "/v1/jobs/1");
    json body = json::parse(r.body);
    EXPECT_EQ(body["state"], "failed");
    EXPECT_EQ(body["error"], json({{"status", 422},
                                   {"line", 2},
                                   {"reason", "Datos no validos en un campo"},
                                   {"documentsClosed", true}}));
    ASSERT_EQ(body["answer"].size(), 2u) << r.body;
    EXPECT_EQ(body["answer"][1]["fiscalStatus"]["bits"], "0011000000010000");
    EXPECT_EQ(body["text"],
              "0000000000000000|0011000000000000\r\n"
              "0000000000000000|0011000000010000\r\n");

    // On the line: the refused command once, the closing after it, nothing of the job after it.
    EXPECT_EQ(Executed("B\x1cmal"), 1u);
    EXPECT_EQ(Executed("B\x1c"
                       "dos"),
              0u);
    EXPECT_EQ(Executed("E\x1c"
                       "fin"),
              0u);
    auto refused = std::find(ledger.executed.begin(), ledger.executed.end(), "B\x1cmal");
    EXPECT_NE(std::find(refused, ledger.executed.end(), CancelPayment), ledger.executed.end());

    auto again = Send(Post(Sale, "text/plain", {{"Idempotency-Key", "caja-1"}}));
    ASSERT_TRUE(Ready(again));
    EXPECT_EQ(again.get().status, 422);
    EXPECT_EQ(again.get().body, r.body);
    EXPECT_FALSE(engine().RunQueuedJob());  // nothing was queued again

    auto job = Send(Get("/v1/jobs/1"));
    ASSERT_TRUE(Ready(job));
    EXPECT_EQ(job.get().status, 200);
    EXPECT_EQ(json::parse(job.get().body), body);

    json facts = engine().StatusNow();
    ASSERT_TRUE(facts["lastError"].is_object()) << facts.dump();
    EXPECT_NE(facts["lastError"]["text"].get<std::string>().find(
                  "la linea 2 fue rechazada por el controlador: Datos no validos en un campo"),
              std::string::npos)
        << facts.dump();
    EXPECT_NE(engine().StatusPageNow().find("la linea 2 fue rechazada"), std::string::npos);
}

// The spooler dies around the refusal and starts again: the job still ends failed at the refused
// line with the documents closed, the refused command is never executed twice and nothing after
// it goes out.
TEST_F(HttpEngineTest, DiedAroundARefusalTheRestartEndsTheJobFailedAndSendsNothingMore) {
    // Frames of the first run: the first use ("*", "*", D, E, J), then "@" (6), "B mal" (7), and
    // the closing after it: D (8), E (9), J (10).
    struct Case {
        const char* what;
        int dieBefore, dieAfter;
        char dieAtStep;
        bool dropLastJournalLine;  // the journal line was not on the disk yet
        bool answerFileLost;       // a power cut: "TmpAns.Ans" lost what was not synced
    } cases[] = {
        {"the refused command executed, its answer not taken", 0, 7, 0, false, false},
        {"the closing journaled, not sent", 0, 0, 'C', false, false},
        {"the refused record written, the closing not yet journaled", 0, 0, 'C', true, false},
        {"in the middle of the closing", 0, 9, 0, false, false},
        {"every record written, the job not yet stored as ended", 0, 0, 'L', false, false},
        {"the closing journaled, the answer file emptied by a power cut", 0, 0, 'C', false, true},
        {"every record written, the answer file emptied by a power cut", 0, 0, 'L', false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ledger.dieBefore = c.dieBefore;
        ledger.dieAfter = c.dieAfter;
        ledger.dieAtStep = c.dieAtStep;
        auto reply = Send(Post(Sale, "text/plain", {{"Prefer", "respond-async"}}));
        ASSERT_TRUE(Ready(reply));
        ASSERT_EQ(reply.get().status, 202);
        EXPECT_THROW(engine().RunQueuedJob(), Killed);
        if (c.dropLastJournalLine) {
            std::string journal = ReadFile(JournalFile);
            journal.erase(std::min(journal.find('\0'), journal.size()));  // written ahead
            ASSERT_GE(journal.size(), 2u);
            journal.erase(journal.rfind('\n', journal.size() - 2) + 1);
            WriteFile(JournalFile, journal);
        }
        if (c.answerFileLost) WriteFile(TmpAnswerFile, "");
        Restart();
        EXPECT_FALSE(engine().RunQueuedJob());  // the job was not queued a second time

        auto job = Send(Get("/v1/jobs/1"));
        ASSERT_TRUE(Ready(job));
        json view = json::parse(job.get().body);
        EXPECT_EQ(view["state"], "failed") << view.dump();
        EXPECT_EQ(view["error"]["line"], 2) << view.dump();
        EXPECT_EQ(view["error"]["reason"], "Datos no validos en un campo");
        EXPECT_EQ(view["error"]["documentsClosed"], true);
        EXPECT_EQ(view["answer"].size(), 2u) << view.dump();
        EXPECT_EQ(Executed("@\x1cT"), 1u);
        EXPECT_EQ(Executed("B\x1cmal"), 1u);
        EXPECT_EQ(Executed("B\x1c"
                           "dos"),
                  0u);
        EXPECT_EQ(Executed("E\x1c"
                           "fin"),
                  0u);
        // The closing was sent after the refusal, whatever moment the spooler died at.
        auto refused = std::find(ledger.executed.begin(), ledger.executed.end(), "B\x1cmal");
        EXPECT_NE(std::find(refused, ledger.executed.end(), CancelPayment), ledger.executed.end());
        EXPECT_FALSE(std::ifstream(JournalFile).good()) << "the journal is cleared";
    }
}

// A job's answer is what the execution handed over, record by record: the answer file on the disk
// is what a restart reads, and the answer does not hang on reading it back (here another program
// removes it once the last record is written).
TEST_F(HttpEngineTest, AJobsAnswerIsWhatTheExecutionHandedOver) {
    ledger.atStep = [](char step) {
        if (step == 'L') std::remove(TmpAnswerFile);
    };
    auto reply =
        Send(Post("@\x1cT\r\nB\x1c"
                  "uno\r\nE\x1c"
                  "fin\r\n",
                  "text/plain; charset=ibm437"));
    ASSERT_TRUE(engine().RunQueuedJob());
    ASSERT_TRUE(Ready(reply));
    const std::string open = "0000000000000000|0011000000000000\r\n";
    EXPECT_EQ(reply.get().status, 200);
    EXPECT_EQ(reply.get().body, open + open + "0000000000000000|0000000000000000\r\n");
    auto job = Send(Get("/v1/jobs/1"));
    ASSERT_TRUE(Ready(job));
    json view = json::parse(job.get().body);
    EXPECT_EQ(view["state"], "done");
    ASSERT_EQ(view["answer"].size(), 3u) << view.dump();
    EXPECT_EQ(view["answer"][1]["code"], "B");
    EXPECT_EQ(view["answer"][1]["fiscalStatus"]["bits"], "0011000000000000");
}

// The fiscal memory almost full and the clock in error do not stop a sale: they show in the
// status (and its page) while the answers carry them, and the log says once when each appears and
// once when it goes.
TEST_F(HttpEngineTest, WarningsShowInTheStatusAndAreLoggedOnce) {
    struct Step {
        const char* fiscal;
        std::vector<std::string> warnings;
    } steps[] = {
        {"0100", {"Memoria fiscal casi llena"}},
        {"0900", {"Memoria fiscal casi llena", "Error en reloj"}},
        {"0900", {"Memoria fiscal casi llena", "Error en reloj"}},
        {"0800", {"Error en reloj"}},
        {"0000", {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fiscal);
        auto reply = Send(Post(std::string("Q\x1c") + s.fiscal + "\n", "text/plain"));
        ASSERT_TRUE(engine().RunQueuedJob());
        ASSERT_TRUE(Ready(reply));
        EXPECT_EQ(reply.get().status, 200) << "a warning is no refusal";
        EXPECT_EQ(engine().StatusNow()["warnings"], json(s.warnings));
        for (const std::string& w : s.warnings)
            EXPECT_NE(engine().StatusPageNow().find(w), std::string::npos) << w;
    }
    std::vector<std::string> log = LogMessages();
    for (const char* w : {"Memoria fiscal casi llena", "Error en reloj"}) {
        EXPECT_EQ(
            std::count(log.begin(), log.end(), std::string("Advertencia del controlador: ") + w), 1)
            << w;
        EXPECT_EQ(std::count(log.begin(), log.end(),
                             std::string("Ya no hay advertencia del controlador: ") + w),
                  1)
            << w;
    }
}

// One key or none: an empty key and two keys are refused; media types and their charset are
// taken without regard to case.
TEST_F(HttpEngineTest, KeysAndMediaTypesOfARequest) {
    const std::string json = "{\"commands\": [[\"*\"]]}";
    struct Case {
        const char* what;
        httpmode::HeaderList headers;
        std::string type;
        std::string body;
        int status;
    } cases[] = {
        {"empty key", {{"Idempotency-Key", ""}}, "text/plain", "*\r\n", 400},
        {"two keys",
         {{"Idempotency-Key", "a"}, {"idempotency-key", "b"}},
         "text/plain",
         "*\r\n",
         400},
        {"media type in capitals", {}, "TEXT/PLAIN", "*\r\n", 202},
        {"charset in capitals, quoted", {}, "Text/Plain; Charset=\"UTF-8\"", "*\r\n", 202},
        {"code page 437", {}, "text/plain;charset=IBM437", "*\r\n", 202},
        {"another charset", {}, "text/plain; charset=iso-8859-1", "*\r\n", 415},
        {"JSON in capitals", {}, "APPLICATION/JSON", json, 202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httpmode::HeaderList headers = c.headers;
        headers.emplace_back("Prefer", "respond-async");
        auto reply = Send(Post(c.body, c.type, headers));
        ASSERT_TRUE(Ready(reply));
        EXPECT_EQ(reply.get().status, c.status) << reply.get().body;
        if (c.status >= 400) {
            nlohmann::json e = nlohmann::json::parse(reply.get().body);
            EXPECT_EQ(e["error"]["status"], c.status);
        }
    }
}

// A store found damaged by a request while the spooler runs: that request and the next are
// refused without a time to try again, and the engine ends the program with status 11 instead of
// taking another job, so that it is never a 503 for ever.
TEST_F(HttpEngineTest, StoreDamagedWhileRunningEndsTheProgramWithStatus11) {
    auto first = Send(Post("*\r\n", "text/plain", {{"Idempotency-Key", "k1"}}));
    ASSERT_TRUE(engine().RunQueuedJob());
    ASSERT_TRUE(Ready(first));
    // Every page but the first (the schema) overwritten, as a bad disk or a stray write would.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open("spooler-http.db", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        struct stat st;
        ASSERT_EQ(stat("spooler-http.db", &st), 0);
        ASSERT_GT(st.st_size, 4096);
        int fd = open("spooler-http.db", O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string garbage(static_cast<size_t>(st.st_size) - 4096, '\xAA');
        ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), 4096),
                  static_cast<ssize_t>(garbage.size()));
        close(fd);
    }
    for (const char* key : {"k1", "k2"}) {
        SCOPED_TRACE(key);
        auto reply = Send(Post("*\r\n", "text/plain", {{"Idempotency-Key", key}}));
        ASSERT_TRUE(Ready(reply));
        EXPECT_EQ(reply.get().status, 503) << reply.get().body;
        EXPECT_EQ(HeaderOf(reply.get(), "Retry-After"), "") << "not a time to try again";
    }
    EXPECT_EQ(ExitOf([this] { engine().RunQueuedJob(); }), 11);
    std::vector<std::string> log = LogMessages();
    size_t said = 0;
    for (const std::string& m : log)
        if (m.find("El almacen de trabajos spooler-http.db esta dañado") == 0 &&
            m.find("spooler-http.db.id") != std::string::npos)
            ++said;
    EXPECT_GE(said, 1u);
}

// A new job is made durable outside the lock that every request takes: while one request waits
// for its disk sync, the status, another job's state and another new job do not wait.
TEST_F(HttpEngineTest, RequestsDoNotWaitForAnotherRequestsDiskSync) {
    auto done = Send(Post("*\r\n", "text/plain", {{"Idempotency-Key", "antes"}}));
    ASSERT_TRUE(engine().RunQueuedJob());
    ASSERT_TRUE(Ready(done));

    std::mutex mu;
    std::condition_variable cv;
    bool inCommit = false, release = false;
    engine().Jobs().beforeCommit = [&] {
        std::unique_lock<std::mutex> lock(mu);
        if (release) return;
        inCommit = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::shared_future<Reply> slow;
    std::thread poster([&] {
        slow = Send(Post("*\r\n", "text/plain", {{"Prefer", "respond-async"}}));
    });
    bool entered;
    {
        std::unique_lock<std::mutex> lock(mu);
        entered = cv.wait_for(lock, std::chrono::seconds(30), [&] { return inCommit; });
    }
    if (!entered) {
        poster.join();
        FAIL() << "the new job never reached its commit";
    }
    // Asked from threads of their own: a request that waited would block its caller.
    auto ask = [this](Request r) {
        return std::async(std::launch::async, [this, r] { return Send(r).get(); });
    };
    auto status = ask(Get("/v1/status"));
    auto job = ask(Get("/v1/jobs/1"));
    bool statusReady = status.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    bool jobReady = job.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
    }
    cv.notify_all();
    poster.join();
    EXPECT_TRUE(statusReady) << "the status waited for a disk sync";
    EXPECT_TRUE(jobReady) << "a job's state waited for a disk sync";
    if (jobReady) {
        EXPECT_EQ(json::parse(job.get().body)["state"], "done");
    }
    ASSERT_TRUE(Ready(slow, 30));
    EXPECT_EQ(slow.get().status, 202);
}

// Many requests at once with one key make one job; each is told its Location.
TEST_F(HttpEngineTest, OneKeySentByManyAtOnceMakesOneJob) {
    std::vector<std::shared_future<Reply>> replies(8);
    std::vector<std::thread> threads;
    for (auto& reply : replies)
        threads.emplace_back([this, &reply] {
            reply = Send(Post("*\r\n", "text/plain",
                              {{"Idempotency-Key", "la-misma"}, {"Prefer", "respond-async"}}));
        });
    for (auto& t : threads) t.join();
    for (auto& reply : replies) {
        ASSERT_TRUE(Ready(reply));
        EXPECT_EQ(reply.get().status, 202) << reply.get().body;
        EXPECT_EQ(HeaderOf(reply.get(), "Location"), "/v1/jobs/1");
    }
    EXPECT_EQ(engine().Jobs().Queued(), std::vector<int64_t>{1});
    EXPECT_TRUE(engine().RunQueuedJob());
    EXPECT_FALSE(engine().RunQueuedJob());
}

}  // namespace
