// HTTP mode's jobs: the JSON form of an answer, whatever bytes the controller sent, and the
// store that keeps them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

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
        ASSERT_TRUE(store.Open(path, &error)) << error;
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
    ASSERT_TRUE(store.Open(path, &error)) << error;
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

}  // namespace
