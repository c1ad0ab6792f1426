// Documents in HTTP mode end to end: each example document posted to the emulator of each
// family prints as its result says (its kind, its number, the controller's total, and the day's
// closing counts it), a kind the family lacks is refused naming "kind", a step the controller
// refuses gives 422 with the step and the document cancelled, a document before the family is
// known is a 503 to try again, and a receipt in flight when the spooler is killed is finished by
// the journal on restart, printed once.
#include <algorithm>
#include <filesystem>
#include <map>

#include "http_fixture.h"
#include "receipts/receipts.h"

using nlohmann::json;

namespace {

// The commands the spooler sends before the first job: the first use ("*" twice, then the
// closing of documents: D, E, J) and the question of the family ("*" and 7Fh).
constexpr int kStartupCommands = 7;

std::string Money(int64_t hundredths) {
    char text[32];
    snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
             static_cast<long long>(std::llabs(hundredths) / 100),
             static_cast<long long>(std::llabs(hundredths) % 100));
    return text;
}

std::vector<std::string> ExampleNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(EXAMPLES_DIR "/receipts"))
        names.push_back(e.path().filename().string());
    // The documents first, then a copy (of the last one), then the closings.
    auto rank = [](const std::string& name) {
        return name.rfind("closing-", 0) == 0 ? 2 : name == "copy.json" ? 1 : 0;
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return std::make_pair(rank(a), a) < std::make_pair(rank(b), b);
    });
    return names;
}

// How many lines of the paper are the text, blanks around it aside.
size_t PaperLines(const std::string& paper, const std::string& text) {
    size_t n = 0;
    for (size_t p = 0; p < paper.size();) {
        size_t nl = paper.find('\n', p);
        std::string line = paper.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
        p = nl == std::string::npos ? paper.size() : nl + 1;
        size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos &&
            line.substr(first, line.find_last_not_of(' ') - first + 1) == text)
            ++n;
    }
    return n;
}

bool CreditNote(const std::string& kind) {
    return kind.rfind("creditNote", 0) == 0;
}

class HttpDocuments : public HttpRun, public ::testing::WithParamInterface<sim::Family> {
protected:
    void StartFamily(sim::Family family, std::vector<sim::Fault> faults = {},
                     bool printingTime = false) {
        sim::Options o;
        o.family = family;
        o.zeroDelay = !printingTime;
        o.paperPath = dir_ + "/paper.txt";
        o.faults = std::move(faults);
        std::string error;
        ASSERT_TRUE(runner_.Start(o, &error)) << error;
        ASSERT_NE(StartSpooler(), 0) << child_.output;
    }
    httplib::Result PostDocument(const std::string& path, const std::string& body,
                                 httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        return client.Post(path, headers, body, "application/json");
    }
    receipts::Family LibraryFamily() {
        receipts::Family f;
        EXPECT_TRUE(receipts::ParseFamily(sim::FamilyName(GetParam()), &f));
        return f;
    }
};

TEST_P(HttpDocuments, EachExampleDocumentPrintsOrIsRefusedByKindAndTheClosingCountsIt) {
    StartFamily(GetParam());
    json status;
    ASSERT_TRUE(WaitForFamily(&status));
    receipts::Family family = LibraryFamily();
    EXPECT_EQ(status["family"], receipts::FamilyModel(family));
    bool second = receipts::SecondFamily(family);

    int64_t sales = 0, credits = 0;
    int printed = 0;
    std::map<std::string, size_t> descriptions;  // printed: how many times each
    long lastNumber = 0;
    for (const std::string& name : ExampleNames()) {
        if (name.rfind("closing-", 0) == 0) continue;  // after the documents
        SCOPED_TRACE(name);
        std::string text = ReadFile(EXAMPLES_DIR "/receipts/" + name);
        json doc = json::parse(text);
        std::string kind = doc["kind"];
        auto r = PostDocument("/v1/receipts", text, {{"Idempotency-Key", "e2e-" + name}});
        ASSERT_TRUE(r);
        json answer = json::parse(r->body);
        if (kind == "copy") {
            if (!second) {
                ASSERT_EQ(r->status, 400) << r->body;
                EXPECT_EQ(answer["error"]["path"], "kind");
                continue;
            }
            ASSERT_EQ(r->status, 200) << r->body;
            EXPECT_TRUE(answer["copyNumber"].is_number_integer()) << r->body;
            continue;
        }
        if (kind == "cancel") {  // nothing is open between documents
            ASSERT_EQ(r->status, 200) << r->body;
            EXPECT_EQ(answer["ok"], true);
            EXPECT_EQ(answer["cancelled"], false);
            // Nothing to cancel is no failure, even where the controller refuses the command.
            EXPECT_EQ(answer["state"], "done");
            auto s = Get("/v1/status");
            ASSERT_TRUE(s);
            EXPECT_TRUE(json::parse(s->body)["lastError"].is_null()) << s->body;
            continue;
        }
        receipts::Plan plan;
        receipts::Refusal refusal;
        if (!receipts::PlanReceipt(family, text, &plan, &refusal)) {
            ASSERT_EQ(r->status, 400) << r->body;
            EXPECT_EQ(answer["error"]["path"], "kind") << r->body;
            EXPECT_EQ(answer["error"]["reason"], refusal.reason);
            continue;
        }
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(answer["ok"], true);
        EXPECT_EQ(answer["type"], "receipt");
        EXPECT_EQ(answer["kind"], second && kind == "ticket" ? "invoiceBC" : kind);
        if (kind == "nonFiscal") {
            EXPECT_TRUE(answer["documentNumber"].is_null()) << r->body;
            for (const auto& line : doc["lines"])
                if (!line.get<std::string>().empty()) ++descriptions[line.get<std::string>()];
        } else {
            ASSERT_TRUE(answer["documentNumber"].is_number_integer()) << r->body;
            ASSERT_TRUE(plan.total.has_value());
            EXPECT_EQ(answer["total"], Money(*plan.total)) << r->body;
            (CreditNote(kind) ? credits : sales) += *plan.total;
            if (!CreditNote(kind)) lastNumber = answer["documentNumber"];
            for (const auto& item : doc["items"])
                ++descriptions[item["description"].get<std::string>()];
            ++printed;
        }
        // Each answer record is labelled from the family's list, as long as its fields.
        for (const auto& record : answer["answer"])
            EXPECT_EQ(record["labels"].size(), record["fields"].size()) << record.dump();
    }
    EXPECT_GT(printed, 0);

    auto x = PostDocument("/v1/closings", ReadFile(EXAMPLES_DIR "/receipts/closing-x.json"));
    ASSERT_TRUE(x);
    ASSERT_EQ(x->status, 200) << x->body;
    EXPECT_EQ(json::parse(x->body)["kind"], "X");
    auto z = PostDocument("/v1/closings", ReadFile(EXAMPLES_DIR "/receipts/closing-z.json"));
    ASSERT_TRUE(z);
    ASSERT_EQ(z->status, 200) << z->body;
    json closing = json::parse(z->body);
    EXPECT_EQ(closing["kind"], "Z");
    EXPECT_TRUE(closing["number"].is_number_integer()) << z->body;
    // The controller's own counts of the day: what the documents' answers said.
    EXPECT_EQ(closing["sales"]["total"], Money(sales)) << z->body;
    if (second) {
        EXPECT_EQ(closing["credits"]["total"], Money(credits)) << z->body;
    } else {
        EXPECT_TRUE(closing["credits"].is_null()) << z->body;
    }
    if (closing["documents"]["lastDocumentBC"].is_number_integer() &&
        closing["documents"]["lastDocumentA"].is_number_integer()) {
        long bc = closing["documents"]["lastDocumentBC"], a = closing["documents"]["lastDocumentA"];
        long last = std::max(bc, a);
        EXPECT_EQ(last, lastNumber) << z->body;
    }

    // Every document printed once: its texts are on the paper as often as it was sent.
    runner_.Stop();
    std::string paper = ReadFile(dir_ + "/paper.txt");
    for (const auto& [description, times] : descriptions)
        EXPECT_EQ(PaperLines(paper, description), times) << description;
    if (HasFailure()) printf("%s", paper.c_str());
}

// The controller refuses the second item: the answer is 422 with that step, the reason in words
// and the document cancelled by the closing of documents; nothing after the step was sent.
TEST_P(HttpDocuments, AStepTheControllerRefusesIs422WithTheStepAndTheDocumentCancelled) {
    // The sale's opening is command 8, its first item 9, its second item 10.
    StartFamily(GetParam(), {{sim::FaultKind::Refusal, kStartupCommands + 3, 0}});
    ASSERT_TRUE(WaitForFamily());
    ASSERT_EQ(runner_.emulator()->CommandsExecuted(), kStartupCommands);
    std::string ticket = ReadFile(EXAMPLES_DIR "/receipts/ticket.json");
    auto r = PostDocument("/v1/receipts", ticket, {{"Idempotency-Key", "e2e-refused"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 422) << r->body;
    json answer = json::parse(r->body);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_EQ(answer["cancelled"], true) << r->body;
    EXPECT_EQ(answer["error"]["step"], 2);
    EXPECT_EQ(answer["error"]["line"], 3);
    EXPECT_EQ(answer["error"]["path"], "items[1]");
    EXPECT_EQ(answer["error"]["command"], "42h");
    EXPECT_EQ(answer["error"]["reason"], "Datos no validos en un campo");
    EXPECT_EQ(answer["error"]["documentsClosed"], true);
    EXPECT_EQ(answer["answer"].size(), 3u) << "nothing after the refused step";
    // The job says the same, and the key gives the same answer again without printing.
    auto job = Get(r->get_header_value("Location"));
    ASSERT_TRUE(job);
    EXPECT_EQ(json::parse(job->body), answer);
    int executed = runner_.emulator()->CommandsExecuted();
    auto again = PostDocument("/v1/receipts", ticket, {{"Idempotency-Key", "e2e-refused"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 422);
    EXPECT_EQ(again->body, r->body);
    EXPECT_EQ(runner_.emulator()->CommandsExecuted(), executed);
    // The page shows the refusal.
    auto page = Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("rechazado (items[1]): Datos no validos en un campo; documento "
                              "cancelado"),
              std::string::npos)
        << page->body;
}

INSTANTIATE_TEST_SUITE_P(Families, HttpDocuments,
                         ::testing::Values(sim::Family::F829, sim::Family::MX7, sim::Family::LK50,
                                           sim::Family::N740),
                         [](const auto& info) {
                             return "family" + std::string(sim::FamilyName(info.param));
                         });

// Until the controller's family is known a document cannot be made: 503 with Retry-After, and
// nothing is stored; once it is known, the same document prints.
TEST_F(HttpRun, ADocumentBeforeTheFamilyIsKnownIsA503ToTryAgain) {
    sim::Options o;
    o.zeroDelay = true;
    o.faults = {{sim::FaultKind::Silence, 1, 8000}};  // the first use waits for the controller
    std::string error;
    ASSERT_TRUE(runner_.Start(o, &error)) << error;
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    std::string ticket = ReadFile(EXAMPLES_DIR "/receipts/ticket.json");
    httplib::Headers key = {{"Idempotency-Key", "e2e-early"}};
    auto early = client.Post("/v1/receipts", key, ticket, "application/json");
    ASSERT_TRUE(early);
    ASSERT_EQ(early->status, 503) << early->body;
    EXPECT_EQ(early->get_header_value("Retry-After"), "5");
    EXPECT_NE(early->body.find("familia"), std::string::npos) << early->body;
    ASSERT_TRUE(WaitForFamily());
    auto later = client.Post("/v1/receipts", key, ticket, "application/json");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200) << later->body;
    EXPECT_EQ(json::parse(later->body)["id"], 1) << "the early request stored no job";
}

// Killed while the receipt prints: the restart takes it up from the journal, the same key then
// gets its result, and nothing of it is printed twice.
TEST_F(HttpRun, AReceiptInFlightWhenKilledIsFinishedOnRestartAndPrintedOnce) {
    StartEmulator(true);  // printing takes time: the spooler is killed in the middle
    ASSERT_NE(StartSpooler(), 0) << child_.output;
    ASSERT_TRUE(WaitForFamily());
    std::string ticket = ReadFile(EXAMPLES_DIR "/receipts/ticket.json");
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto accepted = client.Post("/v1/receipts",
                                {{"Idempotency-Key", "e2e-killed"}, {"Prefer", "respond-async"}},
                                ticket, "application/json");
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 202) << accepted->body;
    ASSERT_TRUE(WaitForLogged(dir_ + "/spooler.log", ": Comando completado: B|Yerba"));
    child_.Signal(SIGKILL);
    EXPECT_EQ(child_.Wait(5000), 128 + SIGKILL);

    ASSERT_NE(StartSpooler(), 0) << child_.output;
    httplib::Client again("127.0.0.1", port_);
    again.set_read_timeout(60, 0);
    auto answer =
        again.Post("/v1/receipts", {{"Idempotency-Key", "e2e-killed"}}, ticket, "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    json result = json::parse(answer->body);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["total"], "6.45");
    EXPECT_EQ(result["change"], "3.55");
    EXPECT_TRUE(result["documentNumber"].is_number_integer()) << answer->body;
    EXPECT_NE(ReadFile(dir_ + "/spooler.log").find("Se retoma el trabajo 1 despues de"),
              std::string::npos);
    runner_.Stop();
    std::string paper = ReadFile(dir_ + "/paper.txt");
    for (const char* item : {"Yerba mate",
                             "Az\xc3\xba"
                             "car"})
        EXPECT_EQ(Occurrences(paper, item), 1u) << item << "\n" << paper;
}

}  // namespace
