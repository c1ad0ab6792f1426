// HTTP mode's parts: the jobs store (SQLite), reading a job's command lines from a request body,
// and the JSON form of an answer.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace httpmode {

// A refusal of a request: the HTTP status, the command line it concerns (0: the whole job) and
// the reason.
struct Refusal {
    int status = 400;
    int line = 0;
    std::string reason;
};

// The command lines of a text/plain body: the bytes of a command file (CR LF or LF lines,
// blank lines skipped, nothing after a Ctrl-Z), sent as they are.
bool ParseTextJob(const std::string& body, std::vector<std::string>* lines, Refusal* refusal);
// The command lines of an application/json body {"commands": [["B", "Yerba", ...], ...]}: each
// command's fields in UTF-8, joined with FS, in code page 437.
bool ParseJsonJob(const std::string& body, std::vector<std::string>* lines, Refusal* refusal);
// Why a line cannot go out in a frame, or empty when it can.
std::string LineFault(const std::string& line);

// The answer file's records, per command line: the code, both status words as bits, each set
// bit's message and the result fields (text in UTF-8). withCode: records begin with the code.
nlohmann::json AnswerJson(const std::vector<std::string>& lines, const std::string& answer,
                          bool withCode);
// The messages of a status word's set bits, bit 0 first.
std::vector<std::string> PrinterStatusMessages(unsigned word);
std::vector<std::string> FiscalStatusMessages(unsigned word);
std::string Utf8Of(const std::string& cp437);

// Access: whether an address is this machine's own; whether a bearer token given matches (in a
// time that does not tell how much of it matched); the token of a file that must be a regular
// file of this user that nobody else may read or write (*error names the file and the reason).
bool IsLoopback(const std::string& host);
bool SameToken(const std::string& given, const std::string& token);
bool ReadToken(const char* path, std::string* token, std::string* error);

// A job as kept in the store.
struct StoredJob {
    int64_t id = 0;
    std::string key;     // Idempotency-Key, empty when none
    std::string format;  // "text" or "json": the body's and the answer's form
    std::string body;    // kept when a key names the job (a replay is compared with it)
    std::vector<std::string> lines;
    std::string state;   // "queued", "done" or "failed"
    std::string answer;  // the answer file's bytes, once done
    std::string reason;  // why it failed
};

// Jobs and their keys in a SQLite database; every write is durable when it returns. Safe to use
// from several threads.
class JobStore {
public:
    ~JobStore();
    bool Open(const std::string& path, std::string* error);
    // A new queued job; its id, or -1 (*error says why).
    int64_t Insert(const StoredJob& job, std::string* error);
    bool Find(int64_t id, StoredJob* job);
    bool FindKey(const std::string& key, StoredJob* job);
    bool Finish(int64_t id, const std::string& state, const std::string& answer,
                const std::string& reason, std::string* error);
    std::vector<int64_t> Queued();
    // Drops finished jobs older than days; how many.
    int Prune(int days);

private:
    bool Load(const char* sql, int64_t id, const std::string* key, StoredJob* job);
    std::mutex mu_;
    sqlite3* db_ = nullptr;
};

}  // namespace httpmode
