// HTTP mode's parts: the jobs store (SQLite), reading a job's command lines from a request body,
// the JSON form of an answer, and the job engine.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "spooler/http_server.h"
#include "spooler/observer.h"
#include "util/fileio.h"
#include "util/wakeup.h"

struct sqlite3;
class SpoolerParts;

namespace httpmode {

// A refusal of a request: the HTTP status, the command line it concerns (0: the whole job) and
// the reason.
struct Refusal {
    int status = 400;
    int line = 0;
    std::string reason;
};

// The command lines of a text/plain body, laid out as a command file (CR LF or LF lines, blank
// lines skipped, nothing after a Ctrl-Z). utf8: the body is UTF-8 and goes out in code page 437
// (a character the controller lacks, or bytes that are not UTF-8, refuse the line); else its
// bytes are code page 437 already and are sent as they are.
bool ParseTextJob(const std::string& body, bool utf8, std::vector<std::string>* lines,
                  Refusal* refusal);
// The command lines of an application/json body {"commands": [["B", "Yerba", ...], ...]}: each
// command's fields in UTF-8, joined with FS, in code page 437.
bool ParseJsonJob(const std::string& body, std::vector<std::string>* lines, Refusal* refusal);
// Why a line cannot go out in a frame, or empty when it can.
std::string LineFault(const std::string& line);

// The answer file's records, per command line: the code, both status words as bits, each set
// bit's message, the result fields (text in UTF-8) and beside them their labels from the
// answer-label list of the command's row for the family of version (1 to 4; 0, unknown: every
// label null). withCode: records begin with the code. waited: the records (from 1) that are the
// answer to a status request kept after a printer condition (labelled as that request's).
nlohmann::json AnswerJson(const std::vector<std::string>& lines, const std::string& answer,
                          bool withCode, int version = 0, const std::vector<int>& waited = {});
// The protocol's version (1 to 4) of a family as detection names it ("MX7/830"); 0 for none.
int FamilyVersion(const std::string& family);
// The messages of a status word's set bits, bit 0 first.
std::vector<std::string> PrinterStatusMessages(unsigned word);
std::vector<std::string> FiscalStatusMessages(unsigned word);
std::string Utf8Of(const std::string& cp437);

// This service's OpenAPI description (api/openapi.json), as the program was built with it.
std::string_view ApiDescription();

// Access: whether an address is this machine's own; whether a bearer token given matches (in a
// time that does not tell how much of it matched); the token of a file that must be a regular
// file of this user that nobody else may read or write (*error names the file and the reason).
bool IsLoopback(const std::string& host);
bool SameToken(const std::string& given, const std::string& token);
bool ReadToken(const char* path, std::string* token, std::string* error);

// A job as kept in the store.
struct StoredJob {
    int64_t id = 0;
    std::string key;  // Idempotency-Key, empty when none
    // The body's and the answer's form: "text" (UTF-8), "text437" or "json" (command lines of
    // POST /v1/jobs), "receipt" (a document of POST /v1/receipts) or "closing".
    std::string format;
    std::string body;  // kept when a key names the job (a replay is compared with it)
    std::vector<std::string> lines;
    std::string state;   // "queued", "done" or "failed"
    std::string answer;  // the answer file's bytes (a failed job's: the records of the lines sent)
    std::string reason;  // why it failed
    int line = 0;        // the command (from 1) whose answer the controller refused; 0: none
    bool documentsClosed = false;  // the closing of open documents followed the refusal
    std::string family;       // the controller's family the lines were made for, or answered by
    std::string result;       // a document's result, JSON; empty for command lines
    std::vector<int> waited;  // records kept from the status request after a printer condition
    int64_t created = 0, finished = 0;  // seconds since the epoch; finished 0 until it ends

    // "commands", "receipt" or "closing": the endpoint that made the job.
    std::string Type() const;
    bool Document() const { return format == "receipt" || format == "closing"; }
};

// Jobs and their keys in a SQLite database; every write is durable when it returns. Safe to use
// from several threads: reads go through a connection of their own, so that they never wait for
// a write's sync to the disk.
class JobStore {
public:
    enum class Opened { Ok, Damaged, Failed };
    // The marker written beside a new store; while it exists the store must exist too.
    static std::string MarkerOf(const std::string& path) { return path + ".id"; }

    ~JobStore();
    // Opens the store, creating it when new, and checks it. Damaged: the database is damaged, or
    // missing or empty while its marker shows that it kept jobs; Failed: it cannot be opened.
    // *error then names the files, what is wrong and what to do.
    Opened Open(const std::string& path, std::string* error);
    void Close();
    // A new queued job; its id, or -1 (*error says why).
    int64_t Insert(const StoredJob& job, std::string* error);
    // The job that job.key names, when one does (*created false, *existing filled), else a new
    // queued job (*created true), in one step: two requests with one key never make two jobs.
    // The id, or -1 (*error says why).
    int64_t InsertOrGet(const StoredJob& job, bool* created, StoredJob* existing,
                        std::string* error);
    // False when there is no such job, or (error set, when given) when it cannot be read.
    bool Find(int64_t id, StoredJob* job, std::string* error = nullptr);
    bool FindKey(const std::string& key, StoredJob* job, std::string* error = nullptr);
    bool Finish(int64_t id, const std::string& state, const std::string& answer,
                const std::string& reason, std::string* error);
    // A job's end as job says it: its state, answer, reason, line and documentsClosed.
    bool Finish(const StoredJob& job, std::string* error);
    std::vector<int64_t> Queued();
    // The newest jobs, newest first, at most limit; false (error set) when they cannot be read.
    bool Recent(int limit, std::vector<StoredJob>* jobs, std::string* error);
    // Drops finished jobs older than days; how many.
    int Prune(int days);
    // Whether a read or write has met a damaged database file since it was opened.
    bool Damaged() const { return damaged_; }

    // Tests: called within every write before it commits (a disk slow to sync).
    std::function<void()> beforeCommit;

private:
    bool Load(const char* sql, int64_t id, const std::string* key, StoredJob* job,
              std::string* error);
    bool Failed(int rc, sqlite3* db, std::string* error);
    static int CommitHook(void* store);
    std::mutex writeMu_, readMu_;
    sqlite3* writer_ = nullptr;
    sqlite3* reader_ = nullptr;
    std::atomic<bool> damaged_{false};
};

// ---- The program's side (http.cpp) ----

// The job engine of HTTP mode. The server's threads hand it requests: it checks each, puts a new
// job durably in the store and queues it; a synchronous request's reply waits, without holding a
// thread, until its job ends. The program's own thread runs the queued jobs one at a time, in
// arrival order, through the same command execution, records, log and journal as the other
// modes, watching the execution for the job's state and its answer. Tests drive its steps over a
// scripted controller.
class JobEngine : public ObserverRelay {
public:
    // parts: the spooler's parts the jobs run through; the engine watches their executor while
    // it lives.
    explicit JobEngine(SpoolerParts& parts);
    ~JobEngine() override;
    JobEngine(const JobEngine&) = delete;
    JobEngine& operator=(const JobEngine&) = delete;

    // Opens the store in the working directory (status 11 when it is damaged, or missing while
    // its marker shows that it kept jobs; 3 when it cannot be opened), drops old finished jobs and
    // queues the jobs that wait.
    void OpenJobs();
    // Requests must carry this token (empty: none is asked).
    void RequireToken(const std::string& token) { token_ = token; }
    // errno of the engine's wake-up when it could not be made, else 0.
    int wakeError() const { return wake_.error(); }

    // Answers a request (now, or when its job ends); from any thread.
    void HandleRequest(const Request& req, Respond respond);
    // The job that an earlier run's journal left in flight, taken up (FirstUse, then
    // RunJob(id, true) follow); 0 when none.
    int64_t TakeUpJournal();
    // Runs a job's command lines; resuming: taken up where the journal says.
    void RunJob(int64_t id, bool resuming);
    // Runs the oldest queued job; false when none waits. Ends the program (status 11) once a
    // request has met a damaged store.
    bool RunQueuedJob();
    // Blocks until a job is queued, a second at most.
    void WaitForJobs();
    // The spooler ends: the requests that wait are answered 503 (their jobs stay stored), later
    // ones are not made to wait.
    void ReleaseWaiters();
    nlohmann::json StatusNow();
    std::string StatusPageNow();
    // The newest jobs as GET /v1/jobs lists them (error set when the store cannot be read).
    nlohmann::json RecentJobs(int limit, std::string* error);
    JobStore& Jobs() { return store_; }

    // What the execution of the job under way tells.
    void Journaled(char step, int record) override;
    void Recorded(const RecordedAnswer& answer) override;

private:
    struct Refused;  // a refusal that the journal of an earlier run shows
    void Wake();
    std::string ShownState(int64_t id, const std::string& state);
    Reply StoreDamagedReply(const std::string& error);
    Reply StoreFailureReply(const std::string& error);
    void SetLiveState(const char* state);
    void Release(int64_t id);
    void EndJob(const StoredJob& end);
    void ReplyForJob(int64_t id, bool async, std::unique_lock<std::mutex>& lock,
                     const Respond& respond);
    // The job a key sent again names, or a new one put in the store and the queue; then its reply.
    void ReplyForKnownJob(const StoredJob& job, const StoredJob& earlier, bool async,
                          const Respond& respond);
    void StoreAndReply(const StoredJob& job, bool async, const Respond& respond);
    void PostJob(const Request& req, const Respond& respond);
    void GetJob(const Request& req, const Respond& respond, int64_t id);
    void PostDocument(const Request& req, const Respond& respond, bool closing);
    void ListJobs(const Request& req, const Respond& respond);
    // A document's job ending: its result read from the answers the execution handed over.
    void ReadResult(StoredJob* end);
    // The shown state of every job the engine has live.
    std::map<int64_t, std::string> LiveStates();

    SpoolerParts& parts_;
    ObserverInFront watching_;
    JobStore store_;
    std::string token_;  // empty: no token asked
    // The engine's wake-up: a job was queued, or the store met damaged.
    os::Wakeup wake_;
    // State shared by the server's threads and the engine, under its mutex.
    struct Shared {
        std::mutex mu;
        std::deque<int64_t> queue;
        std::map<int64_t, std::string> live;      // jobs queued or under way -> their state
        std::multimap<int64_t, Respond> waiters;  // synchronous requests waiting for their job
        bool stopping = false;
    } shared_;
    std::atomic<int64_t> currentJob_{0};  // the engine's job, 0 between jobs (set by the engine)
    // A request met a damaged store: the engine ends the program (status 11) once its job is done.
    std::atomic<bool> storeBroken_{false};
    // The job under way (the engine's thread alone): the records of its answer as the answer file
    // holds them, and its refused answer; a refusal taken up from an earlier run.
    std::string answer_;
    RecordedAnswer refusal_;
    std::vector<int> waited_;  // its records kept from a status request after a printer condition
    std::unique_ptr<Refused> takenUp_;
};

}  // namespace httpmode
