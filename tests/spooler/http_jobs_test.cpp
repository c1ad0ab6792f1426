// HTTP mode's jobs: the JSON form of an answer, whatever bytes the controller sent, and the
// store that keeps them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "helpers.h"

#include "spooler/http.h"

namespace {

TEST(AnswerJson, GarbledStatusWordsAndCp437FieldsStayValidUtf8) {
    // A status word with bytes that are not hex (a controller that garbles its answer), and a
    // field in code page 437 (0x82: e acute).
    std::string answer = "\x95\x95\x30\x30|0600|Caf\x82\r\n";
    nlohmann::json j = httpmode::AnswerJson({"*"}, answer, false);
    std::string text;
    ASSERT_NO_THROW(text = j.dump());
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["printerStatus"]["bits"], "\u00f2\u00f200");
    EXPECT_EQ(j[0]["fields"][0], "Caf\u00e9");
}

// Each field labelled from the family's list for the command; null past the list, and every
// label null when the family is unknown. A record kept from the status request after a printer
// condition is labelled as that request's answer, not as the command's.
TEST(AnswerJson, LabelsFromTheFamilysListBesideTheFields) {
    const std::vector<std::string> lines = {"E", "E",
                                            "C\x1cP\x1cSubtotal\x1c"
                                            "0"};
    const std::string answer =
        "0000000000000000|0000001000000000|00000124|sobra\r\n"
        "0000000000000000|0000001000000000|0000|0600\r\n"
        "0000000000000000|0011001000000000|2|6.45\r\n";
    const int lk50 = httpmode::FamilyVersion("QTR/LK-50V");
    ASSERT_EQ(lk50, 3);
    EXPECT_EQ(httpmode::FamilyVersion("otra"), 0);
    nlohmann::json j = httpmode::AnswerJson(lines, answer, false, lk50, {2});
    ASSERT_EQ(j.size(), 3u);
    for (const auto& record : j) EXPECT_EQ(record["labels"].size(), record["fields"].size());
    EXPECT_EQ(j[0]["labels"][0], "Número del documento fiscal recién emitido");
    EXPECT_TRUE(j[0]["labels"][1].is_null());
    EXPECT_NE(j[1]["labels"][0], j[0]["labels"][0]) << "the status request's own labels";
    EXPECT_TRUE(j[1]["labels"][0].is_string());
    EXPECT_EQ(j[2]["labels"][1], "Monto acumulado de ventas");
    nlohmann::json unknown = httpmode::AnswerJson(lines, answer, false, 0);
    for (const auto& record : unknown)
        for (const auto& label : record["labels"]) EXPECT_TRUE(label.is_null());
}

// The store: jobs outlive the program; pruning drops old finished jobs (and frees their keys)
// but never a queued one or a recent one.
TEST(JobStore, KeepsJobsAcrossReopeningAndPrunesOnlyOldFinishedOnes) {
    char tmpl[] = "/tmp/jobstore-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/jobs.db";
    std::string error;
    int64_t old = 0, recent = 0, queued = 0;
    {
        httpmode::JobStore store;
        ASSERT_EQ(store.Open(path, &error), httpmode::JobStore::Opened::Ok) << error;
        httpmode::StoredJob job;
        job.format = "text";
        job.lines = {"*"};
        job.key = "venta-1";
        old = store.Insert(job, &error);
        job.key = "venta-2";
        recent = store.Insert(job, &error);
        job.key = "";
        queued = store.Insert(job, &error);
        ASSERT_GT(old, 0) << error;
        ASSERT_TRUE(store.Finish(old, "done", "0000|0000\r\n", "", &error)) << error;
        ASSERT_TRUE(store.Finish(recent, "failed", "", "sin respuesta", &error)) << error;
    }
    {
        // Forty days ago.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        std::string sql = "UPDATE jobs SET finished = finished - 40*86400 WHERE id = " +
                          std::to_string(old) + ";" +
                          "UPDATE jobs SET created = created - 40*86400;";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    httpmode::JobStore store;
    ASSERT_EQ(store.Open(path, &error), httpmode::JobStore::Opened::Ok) << error;
    EXPECT_EQ(store.Prune(30), 1);
    httpmode::StoredJob found;
    EXPECT_FALSE(store.Find(old, &found));
    EXPECT_FALSE(store.FindKey("venta-1", &found));
    ASSERT_TRUE(store.FindKey("venta-2", &found));
    EXPECT_EQ(found.state, "failed");
    EXPECT_EQ(found.reason, "sin respuesta");
    EXPECT_EQ(store.Queued(), std::vector<int64_t>{queued});
    EXPECT_EQ(store.Prune(30), 0);
    std::filesystem::remove_all(tmpl);
}

// A key names one job: storing a job under a key that names one already gives that job back, in
// the same step as the insert (two requests with one key never make two jobs).
TEST(JobStore, InsertOrGetGivesTheJobThatTheKeyNames) {
    char tmpl[] = "/tmp/jobstore-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    httpmode::JobStore store;
    std::string error;
    ASSERT_EQ(store.Open(std::string(tmpl) + "/jobs.db", &error), httpmode::JobStore::Opened::Ok)
        << error;
    httpmode::StoredJob job, existing;
    job.format = "text";
    job.lines = {"*"};
    job.key = "caja1-7";
    job.body = "*\r\n";
    bool created = false;
    int64_t first = store.InsertOrGet(job, &created, &existing, &error);
    ASSERT_GT(first, 0) << error;
    EXPECT_TRUE(created);
    job.body = "otro";
    EXPECT_EQ(store.InsertOrGet(job, &created, &existing, &error), first) << error;
    EXPECT_FALSE(created);
    EXPECT_EQ(existing.id, first);
    EXPECT_EQ(existing.body, "*\r\n");  // the caller compares it with its own
    job.key = "caja1-8";
    EXPECT_GT(store.InsertOrGet(job, &created, &existing, &error), first);
    EXPECT_TRUE(created);
    job.key = "";  // no key: always a new job
    int64_t a = store.InsertOrGet(job, &created, &existing, &error);
    EXPECT_TRUE(created);
    EXPECT_GT(store.InsertOrGet(job, &created, &existing, &error), a);
    EXPECT_TRUE(created);
    std::filesystem::remove_all(tmpl);
}

// The store at start: a new one gets its marker; one whose marker shows that it kept jobs must be
// there and hold together, never silently replaced by an empty one; a damaged one is refused.
TEST(JobStore, OpensOnlyAStoreThatHoldsTogether) {
    using Opened = httpmode::JobStore::Opened;
    char tmpl[] = "/tmp/jobstore-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/spooler-http.db";
    const std::string marker = path + ".id";
    auto remove = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    };
    // A store with a job, closed (its log folded into the file).
    auto make = [&] {
        httpmode::JobStore store;
        std::string error;
        ASSERT_EQ(store.Open(path, &error), Opened::Ok) << error;
        httpmode::StoredJob job;
        job.format = "text";
        job.lines = {"*"};
        job.key = "venta-1";
        ASSERT_GT(store.Insert(job, &error), 0) << error;
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        Opened expected;
        bool jobKept;
    } cases[] = {
        {"deleted, the marker there", [&] { remove(); }, Opened::Damaged, false},
        {"emptied, the marker there", [&] { truncate(path.c_str(), 0); }, Opened::Damaged, false},
        {"damaged in the middle",
         [&] {
             struct stat st;
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             std::string garbage(4096, '\xAA');
             int fd = open(path.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), st.st_size / 2),
                       static_cast<ssize_t>(garbage.size()));
             close(fd);
         },
         Opened::Damaged, false},
        {"not a database", [&] { WriteFile(path, std::string(8192, 'x')); }, Opened::Damaged,
         false},
        {"deleted with its marker (a new store, knowingly)",
         [&] {
             remove();
             unlink(marker.c_str());
         },
         Opened::Ok, false},
        {"made before stores had a marker", [&] { unlink(marker.c_str()); }, Opened::Ok, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove();
        unlink(marker.c_str());
        make();
        ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "a new store gets its marker";
        c.damage();
        httpmode::JobStore store;
        std::string error;
        EXPECT_EQ(store.Open(path, &error), c.expected) << error;
        if (c.expected == Opened::Damaged) {
            // The message names the files and what to do.
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(marker), std::string::npos) << error;
            EXPECT_NE(error.find("Restaure"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the store has its marker again";
        httpmode::StoredJob found;
        EXPECT_EQ(store.FindKey("venta-1", &found), c.jobKept);
    }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
