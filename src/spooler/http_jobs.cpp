// HTTP mode's jobs: the command lines of a request body, the JSON form of an answer, and the
// jobs store.
//
// The store is a SQLite database in the working directory (write-ahead log, every commit synced):
// a job is on the disk, with its key, before the request is answered, so a key sent again after
// a restart finds its answer instead of printing again.
#include <cstring>
#include <ctime>
#include <sqlite3.h>

#include "fiscal/packet_limits.h"
#include "kolta/tables.h"
#include "spooler/http.h"
#include "spooler/spooler.h"
#include "util/console.h"

namespace httpmode {

std::string LineFault(const std::string& line) {
    if (line.find('\0') != std::string::npos) return "contiene un byte NUL";
    if (line.find('\x02') != std::string::npos) return "contiene un byte STX";
    if (line.find('\x03') != std::string::npos) return "contiene un byte ETX";
    if (line.find_first_of("\r\n") != std::string::npos) return "contiene un fin de linea";
    int length = static_cast<int>(line.size());
    if (length > MaxCommandLength())
        return "demasiado larga para un paquete (" + std::to_string(length) + " bytes, maximo " +
               std::to_string(MaxCommandLength()) + ")";
    return "";
}

bool ParseTextJob(const std::string& body, std::vector<std::string>* lines, Refusal* refusal) {
    lines->clear();
    static const char blanks[] = " \t\r\n\f";
    size_t end = body.find('\x1a');  // like a command file: nothing after a Ctrl-Z
    std::string text = body.substr(0, end);
    int number = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++number;
        size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        std::string fault = LineFault(line);
        if (!fault.empty()) {
            *refusal = {400, number, "Linea " + std::to_string(number) + ": " + fault};
            return false;
        }
        lines->push_back(line);
    }
    if (lines->empty()) {
        *refusal = {400, 0, "Trabajo vacio: no hay ningun comando"};
        return false;
    }
    return true;
}

bool ParseJsonJob(const std::string& body, std::vector<std::string>* lines, Refusal* refusal) {
    lines->clear();
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        *refusal = {400, 0, std::string("JSON no valido: ") + e.what()};
        return false;
    }
    if (!doc.is_object() || !doc.contains("commands") || !doc["commands"].is_array()) {
        *refusal = {400, 0, "JSON no valido: se espera {\"commands\": [[campo, ...], ...]}"};
        return false;
    }
    int number = 0;
    for (const auto& command : doc["commands"]) {
        ++number;
        std::string where = "Comando " + std::to_string(number) + ": ";
        if (!command.is_array() || command.empty()) {
            *refusal = {400, number, where + "se espera una lista de campos no vacia"};
            return false;
        }
        std::string line;
        for (const auto& field : command) {
            if (!field.is_string()) {
                *refusal = {400, number, where + "cada campo es un texto"};
                return false;
            }
            const std::string& utf8 = field.get_ref<const std::string&>();
            if (utf8.find_first_of(std::string("\x1c\0", 2)) != std::string::npos) {
                *refusal = {400, number, where + "un campo contiene un separador o un byte NUL"};
                return false;
            }
            std::vector<char> cp437(utf8.size() + 1);
            if (!os::Utf8ToCp437(utf8.c_str(), cp437.data(), static_cast<int>(cp437.size()))) {
                *refusal = {400, number,
                            where + "el texto \"" + utf8 +
                                "\" tiene un caracter que el controlador no tiene"};
                return false;
            }
            if (!line.empty() || &field != &command.front()) line += '\x1c';
            line += cp437.data();
        }
        if (line.empty() || line[0] == '\x1c') {
            *refusal = {400, number, where + "falta el codigo del comando"};
            return false;
        }
        std::string fault = LineFault(line);
        if (!fault.empty()) {
            *refusal = {400, number, where + fault};
            return false;
        }
        lines->push_back(line);
    }
    if (lines->empty()) {
        *refusal = {400, 0, "Trabajo vacio: no hay ningun comando"};
        return false;
    }
    return true;
}

std::string Utf8Of(const std::string& cp437) {
    std::vector<char> out(cp437.size() * 3 + 1);
    os::Cp437ToUtf8(cp437.c_str(), out.data(), static_cast<int>(out.size()));
    return out.data();
}

namespace {

std::vector<std::string> Messages(unsigned word, const char* const* table) {
    std::vector<std::string> messages;
    for (int bit = 0; bit < 15; ++bit)
        if ((word >> bit & 1) && table[bit] != nullptr) messages.push_back(table[bit]);
    return messages;
}

unsigned BitsValue(const std::string& bits) {
    unsigned value = 0;
    for (char c : bits) value = value << 1 | (c == '1' ? 1u : 0u);
    return value;
}

}  // namespace

std::vector<std::string> PrinterStatusMessages(unsigned word) {
    return Messages(word, ErrPrinter);
}
std::vector<std::string> FiscalStatusMessages(unsigned word) {
    return Messages(word, ErrFiscal);
}

nlohmann::json AnswerJson(const std::vector<std::string>& lines, const std::string& answer,
                          bool withCode) {
    nlohmann::json commands = nlohmann::json::array();
    size_t pos = 0;
    for (const std::string& line : lines) {
        size_t end = answer.find("\r\n", pos);
        if (end == std::string::npos) break;
        std::string record = answer.substr(pos, end - pos);
        pos = end + 2;
        if (withCode && record.size() >= 2) record.erase(0, 2);
        std::vector<std::string> parts;
        for (size_t p = 0;;) {
            size_t bar = record.find('|', p);
            parts.push_back(
                record.substr(p, bar == std::string::npos ? std::string::npos : bar - p));
            if (bar == std::string::npos) break;
            p = bar + 1;
        }
        if (parts.size() < 2) break;
        unsigned printer = BitsValue(parts[0]), fiscal = BitsValue(parts[1]);
        nlohmann::json fields = nlohmann::json::array();
        for (size_t i = 2; i < parts.size(); ++i) fields.push_back(Utf8Of(parts[i]));
        commands.push_back({
            {"code", Utf8Of(line.substr(0, 1))},
            // The status words as the controller sent them: a garbled one must still make JSON.
            {"printerStatus",
             {{"bits", Utf8Of(parts[0])}, {"messages", PrinterStatusMessages(printer)}}},
            {"fiscalStatus",
             {{"bits", Utf8Of(parts[1])}, {"messages", FiscalStatusMessages(fiscal)}}},
            {"fields", fields},
        });
    }
    return commands;
}

// ---- The store ----

JobStore::~JobStore() {
    if (db_ != nullptr) sqlite3_close(db_);
}

bool JobStore::Open(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "sin memoria");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "CREATE TABLE IF NOT EXISTS jobs("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " key TEXT UNIQUE,"
        " format TEXT NOT NULL,"
        " body BLOB NOT NULL,"
        " lines BLOB NOT NULL,"
        " state TEXT NOT NULL,"
        " answer BLOB,"
        " reason TEXT,"
        " created INTEGER NOT NULL,"
        " finished INTEGER);";
    char* message = nullptr;
    if (sqlite3_exec(db_, setup, nullptr, nullptr, &message) != SQLITE_OK) {
        *error = path + ": " + (message != nullptr ? message : "error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::string Column(sqlite3_stmt* st, int i) {
    const void* p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                        : std::string();
}

void BindText(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_blob(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

}  // namespace

int64_t JobStore::Insert(const StoredJob& job, std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_,
                       "INSERT INTO jobs(key, format, body, lines, state, created) VALUES(?, ?, ?, "
                       "?, 'queued', ?)",
                       -1, &st, nullptr);
    if (job.key.empty())
        sqlite3_bind_null(st, 1);
    else
        sqlite3_bind_text(st, 1, job.key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, job.format.c_str(), -1, SQLITE_TRANSIENT);
    BindText(st, 3, job.body);
    BindText(st, 4, Joined(job.lines));
    sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(time(nullptr)));
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        *error = sqlite3_errmsg(db_);
        return -1;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool JobStore::Load(const char* sql, int64_t id, const std::string* key, StoredJob* job) {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (key != nullptr)
        sqlite3_bind_text(st, 1, key->c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(st, 1, id);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) {
        job->id = sqlite3_column_int64(st, 0);
        job->key = Column(st, 1);
        job->format = Column(st, 2);
        job->body = Column(st, 3);
        std::string lines = Column(st, 4);
        job->lines.clear();
        for (size_t p = 0, nl; (nl = lines.find('\n', p)) != std::string::npos; p = nl + 1)
            job->lines.push_back(lines.substr(p, nl - p));
        job->state = Column(st, 5);
        job->answer = Column(st, 6);
        job->reason = Column(st, 7);
    }
    sqlite3_finalize(st);
    return found;
}

bool JobStore::Find(int64_t id, StoredJob* job) {
    return Load("SELECT id, key, format, body, lines, state, answer, reason FROM jobs WHERE id = ?",
                id, nullptr, job);
}

bool JobStore::FindKey(const std::string& key, StoredJob* job) {
    return Load(
        "SELECT id, key, format, body, lines, state, answer, reason FROM jobs WHERE key = ?", 0,
        &key, job);
}

bool JobStore::Finish(int64_t id, const std::string& state, const std::string& answer,
                      const std::string& reason, std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db_, "UPDATE jobs SET state = ?, answer = ?, reason = ?, finished = ? WHERE id = ?", -1,
        &st, nullptr);
    sqlite3_bind_text(st, 1, state.c_str(), -1, SQLITE_TRANSIENT);
    BindText(st, 2, answer);
    sqlite3_bind_text(st, 3, reason.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(time(nullptr)));
    sqlite3_bind_int64(st, 5, id);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
    return rc == SQLITE_DONE;
}

std::vector<int64_t> JobStore::Queued() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<int64_t> ids;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT id FROM jobs WHERE state = 'queued' ORDER BY id", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return ids;
}

int JobStore::Prune(int days) {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "DELETE FROM jobs WHERE state != 'queued' AND finished < ?", -1, &st,
                       nullptr);
    sqlite3_bind_int64(
        st, 1,
        static_cast<sqlite3_int64>(time(nullptr)) - static_cast<sqlite3_int64>(days) * 86400);
    sqlite3_step(st);
    sqlite3_finalize(st);
    return sqlite3_changes(db_);
}

}  // namespace httpmode
