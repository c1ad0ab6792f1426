// HTTP mode's jobs: the command lines of a request body, the JSON form of an answer, and the
// jobs store.
//
// The store is a SQLite database in the working directory (write-ahead log, every commit synced):
// a job is on the disk, with its key, before the request is answered, so a key sent again after
// a restart finds its answer instead of printing again.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sqlite3.h>

#include "fiscal/packet_limits.h"
#include "protocol/commands.h"
#include "protocol/family.h"
#include "protocol/status_texts.h"
#include "spooler/http.h"
#include "spooler/spooler.h"
#include "util/codepage.h"
#include "util/dosfile.h"
#include "util/console.h"
#include "util/escape.h"
#include "util/fileinfo.h"
#include "util/fileio.h"

namespace httpmode {

namespace {

}  // namespace

// The checks run in order and the first fault found is the one reported. An empty line has no
// fault here, so both parsers refuse or skip empty lines themselves. The length is counted in
// bytes, which is why the parsers call this after converting to code page 437: an accented letter
// takes two bytes in UTF-8 but one on the wire.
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

bool ParseTextJob(const std::string& body, bool utf8, std::vector<std::string>* lines,
                  Refusal* refusal) {
    // Lines are appended as they pass, so after a refusal this may hold the lines before the bad
    // one. Use it when the result is true.
    lines->clear();
    static const char blanks[] = " \t\r\n\f";
    size_t end = body.find('\x1a');  // like a command file: nothing after a Ctrl-Z
    // With no Ctrl-Z, end is npos and substr takes the whole body.
    std::string text = body.substr(0, end);
    // A byte order mark, as some editors put before UTF-8, is no character of the first line.
    if (utf8 && text.compare(0, 3, "\xef\xbb\xbf") == 0) text.erase(0, 3);
    int number = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        // Cutting at LF leaves the CR of a CR LF line at its end, where the trimming below removes
        // it. A CR in the middle of a line survives and is refused by LineFault.
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++number;
        if (utf8) {
            std::string cp437, what;
            if (!util::Utf8ToCp437(line, &cp437, &what)) {
                *refusal = {400, number, "Linea " + std::to_string(number) + ": tiene " + what};
                return false;
            }
            line = std::move(cp437);
        }
        size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        // Blanks go from both ends, so a last field loses its trailing spaces. The line has at
        // least one other character here, so find_last_not_of finds a position.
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
    } catch (const nlohmann::json::exception& e) {
        // Any error of the parser (a number out of range too) is the request's; its text may
        // quote the body's bytes, which need not be UTF-8.
        *refusal = {400, 0, "JSON no valido: " + util::ShowAscii(e.what())};
        return false;
    }
    // The order of these tests matters: operator[] on a value that is not an object throws, and on
    // an object without the key it would insert a null.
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
            // The explicit length 2 keeps the NUL in the search set; built from the bare literal,
            // the string would end before it. A separator inside a field would split it into two
            // fields and shift those after it.
            if (utf8.find_first_of(std::string("\x1c\0", 2)) != std::string::npos) {
                *refusal = {400, number, where + "un campo contiene un separador o un byte NUL"};
                return false;
            }
            std::string cp437, what;
            if (!util::Utf8ToCp437(utf8, &cp437, &what)) {
                *refusal = {400, number, where + "el texto tiene " + what};
                return false;
            }
            // The separator depends on the field's position as well as on the text so far, so
            // empty fields keep their place: ["B", "", "x"] becomes B, FS, FS, x. An empty first
            // field also gets its FS after it, which the check below uses to see that the code is
            // missing.
            if (!line.empty() || &field != &command.front()) line += '\x1c';
            line += cp437;
        }
        // [""] leaves an empty line and ["", "x"] one that starts with FS; both lack a command
        // code.
        if (line.empty() || line[0] == '\x1c') {
            *refusal = {400, number, where + "falta el codigo del comando"};
            return false;
        }
        // The check is made on the joined line, so the separators count towards the maximum
        // length.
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
    // A code page 437 character takes at most three bytes in UTF-8, and one byte more holds the
    // terminator. Both the input and the result are handled as C strings, so the text ends at the
    // first NUL.
    std::vector<char> out(cp437.size() * 3 + 1);
    os::Cp437ToUtf8(cp437.c_str(), out.data(), static_cast<int>(out.size()));
    return out.data();
}

namespace {

// The table needs at least 15 entries. Bit 15 is not looked at, and a set bit whose entry is null
// gives no message. With word 5 (bits 0 and 2) the result is table[0], then table[2].
std::vector<std::string> Messages(unsigned word, const char* const* table) {
    std::vector<std::string> messages;
    for (int bit = 0; bit < 15; ++bit)
        if ((word >> bit & 1) && table[bit] != nullptr) messages.push_back(table[bit]);
    return messages;
}

// The first character is the highest bit: "0101" gives 5. A character other than '1' counts as 0,
// so a garbled word still yields a value.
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

int FamilyVersion(const std::string& family) {
    for (int version = 1; version <= 4; ++version)
        if (const char* name = protocol::FamilyName(version); name != nullptr && family == name)
            return version;
    return 0;
}

std::string StoredJob::Type() const {
    return Document() ? format : "commands";
}

// Walks the command lines and the CR LF records in step, pairing the first with the first and so
// on. It stops at the first record that is missing, unterminated or without two status words, so
// the array can be shorter than lines, as for a job that failed halfway. With withCode, the record
// "B|0001|0000|12" loses "B|", then gives printer bits "0001", fiscal bits "0000" and the one
// field "12".
nlohmann::json AnswerJson(const std::vector<std::string>& lines, const std::string& answer,
                          bool withCode, int version, const std::vector<int>& waited) {
    nlohmann::json commands = nlohmann::json::array();
    size_t pos = 0;
    int number = 0;
    for (const std::string& line : lines) {
        ++number;
        size_t end = answer.find("\r\n", pos);
        if (end == std::string::npos) break;
        std::string record = answer.substr(pos, end - pos);
        pos = end + 2;
        if (withCode && record.size() >= 2) record.erase(0, 2);
        std::vector<std::string> parts;
        // Empty fields are kept: "0001|0000|" splits into three parts, the last one an empty
        // field.
        for (size_t p = 0;;) {
            size_t bar = record.find('|', p);
            parts.push_back(
                record.substr(p, bar == std::string::npos ? std::string::npos : bar - p));
            if (bar == std::string::npos) break;
            p = bar + 1;
        }
        // Stops instead of skipping: a skipped entry would shift the later ones against their
        // commands.
        if (parts.size() < 2) break;
        unsigned printer = BitsValue(parts[0]), fiscal = BitsValue(parts[1]);
        nlohmann::json fields = nlohmann::json::array(), labels = nlohmann::json::array();
        // The row whose answer the record holds: the status request's when it was kept after a
        // printer condition.
        bool statusKept = std::find(waited.begin(), waited.end(), number) != waited.end();
        // A kept status answer has the layout of the status request, so its labels are looked up
        // under "*" and not under the command that was sent.
        const COMMANDSET* row =
            version == 0 ? nullptr
                         : protocol::FindCommandFor(version, statusKept ? "*" : line.c_str());
        // Parts 0 and 1 are the status words, so part 2 is the first result field and takes label
        // number 1. One label is pushed per field, null when there is none, so both arrays have
        // the same length.
        for (size_t i = 2; i < parts.size(); ++i) {
            fields.push_back(Utf8Of(parts[i]));
            const char* label = protocol::AnswerLabel(row, static_cast<int>(i) - 1);
            labels.push_back(label != nullptr ? nlohmann::json(label) : nlohmann::json(nullptr));
        }
        commands.push_back({
            {"code", Utf8Of(line.substr(0, 1))},
            // The status words as the controller sent them: a garbled one must still make JSON.
            {"printerStatus",
             {{"bits", Utf8Of(parts[0])}, {"messages", PrinterStatusMessages(printer)}}},
            {"fiscalStatus",
             {{"bits", Utf8Of(parts[1])}, {"messages", FiscalStatusMessages(fiscal)}}},
            {"fields", fields},
            {"labels", labels},
        });
    }
    return commands;
}

// ---- The store ----

namespace {

// ReadRow takes the columns by position, from id at 0 to finished at 14. A change of order or a
// new column here must be made there too; LoadRow and Recent both select with this list.
constexpr const char* Columns =
    "id, key, format, body, lines, state, answer, reason, line, closed, family, result, waited, "
    "created, finished";

// {2, 5} is kept as "2,5" and an empty list as an empty text; WaitedOf reads it back.
std::string WaitedText(const std::vector<int>& records) {
    std::string text;
    for (int r : records) text += (text.empty() ? "" : ",") + std::to_string(r);
    return text;
}

std::vector<int> WaitedOf(const std::string& text) {
    std::vector<int> records;
    for (size_t p = 0; p < text.size();) {
        size_t comma = text.find(',', p);
        int r = atoi(
            text.substr(p, comma == std::string::npos ? std::string::npos : comma - p).c_str());
        // Records count from 1, so a piece that atoi reads as 0, such as an empty one, is dropped.
        if (r > 0) records.push_back(r);
        p = comma == std::string::npos ? text.size() : comma + 1;
    }
    return records;
}

// SQLite's words for a file that is not a database, or one whose pages do not hold together.
bool IsDamage(int rc) {
    // The low byte of an extended result code is its primary code: 267 (SQLITE_CORRUPT_VTAB) &
    // 0xFF is 11, SQLITE_CORRUPT.
    int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// One prepared statement, finalized when it goes. The result of every call is looked at: the
// first failure (of the preparation, of a binding or of a step) is what every later step
// returns, so that a statement never runs with a value left unbound.
class Statement {
public:
    // When the preparation fails st_ stays null, and finalizing a null statement does nothing.
    Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &st_, nullptr)) {}
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Values for the parameters, from 1: text, bytes of any kind, an integer, or none.
    Statement& Text(int i, const std::string& text) {
        // Length -1 binds up to the first NUL, so values that may hold any byte go through Bytes.
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the argument may be a temporary.
        return Check(ok() ? sqlite3_bind_text(st_, i, text.c_str(), -1, SQLITE_TRANSIENT) : rc_);
    }
    Statement& Bytes(int i, const std::string& bytes) {
        // data() of an empty string is not null, so an empty value is bound as a blob of length
        // zero, not as NULL. The NOT NULL columns body and lines depend on this.
        return Check(ok() ? sqlite3_bind_blob(st_, i, bytes.data(), static_cast<int>(bytes.size()),
                                              SQLITE_TRANSIENT)
                          : rc_);
    }
    Statement& Int(int i, int64_t value) {
        return Check(ok() ? sqlite3_bind_int64(st_, i, static_cast<sqlite3_int64>(value)) : rc_);
    }
    Statement& Null(int i) { return Check(ok() ? sqlite3_bind_null(st_, i) : rc_); }

    // SQLITE_ROW (a row to read), SQLITE_DONE, or the first failure.
    int Step() {
        if (!ok()) return rc_;
        int rc = sqlite3_step(st_);
        // SQLITE_ROW and SQLITE_DONE are not kept in rc_; if they were, ok() would turn false and
        // the next Step would repeat that code instead of moving on to the next row.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = rc;
        return rc;
    }
    // A column of the row read: its bytes (empty when none), or its integer.
    std::string Column(int i) const {
        // The pointer is asked for before the length, the order SQLite advises, since a conversion
        // of the value could change both. NULL and a zero-length value both come back as an empty
        // string.
        const void* p = sqlite3_column_blob(st_, i);
        int n = sqlite3_column_bytes(st_, i);
        return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                            : std::string();
    }
    // SQLite gives 0 for NULL, so an unset line, closed or finished reads as 0.
    int64_t ColumnInt(int i) const { return sqlite3_column_int64(st_, i); }

private:
    bool ok() const { return rc_ == SQLITE_OK; }
    Statement& Check(int rc) {
        if (ok()) rc_ = rc;
        return *this;
    }
    // Must stay declared before rc_: members are initialized in this order, and preparing the
    // statement for rc_ fills st_. The other way round, the null initializer would then wipe the
    // handle.
    sqlite3_stmt* st_ = nullptr;
    int rc_;
};

// Each line ends with LF, the last one too: {"A", "B"} becomes "A\nB\n". ReadRow splits at LF, so
// a line that held one would come back as two; LineFault refuses such lines.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// SQLite keeps the message of the latest call on a connection, so it must be fetched before the
// connection is used again or closed.
std::string Message(sqlite3* db, int rc) {
    return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// One row of jobs by id or by key; SQLITE_ROW, SQLITE_DONE (none) or the failure.
void ReadRow(const Statement& st, StoredJob* job);

// The condition where becomes part of the SQL and holds exactly one parameter, bound to the key
// when one is given and to id otherwise. When no row is found, job is left as it was.
int LoadRow(sqlite3* db, const char* where, int64_t id, const std::string* key, StoredJob* job) {
    std::string sql = std::string("SELECT ") + Columns + " FROM jobs WHERE " + where;
    Statement st(db, sql.c_str());
    if (key != nullptr)
        st.Text(1, *key);
    else
        st.Int(1, id);
    int rc = st.Step();
    if (rc == SQLITE_ROW) ReadRow(st, job);
    return rc;
}

void ReadRow(const Statement& st, StoredJob* job) {
    {
        job->id = st.ColumnInt(0);
        job->key = st.Column(1);
        job->format = st.Column(2);
        job->body = st.Column(3);
        std::string lines = st.Column(4);
        job->lines.clear();
        // Takes the pieces that end in LF, as Joined writes them; an empty text gives no lines.
        for (size_t p = 0, nl; (nl = lines.find('\n', p)) != std::string::npos; p = nl + 1)
            job->lines.push_back(lines.substr(p, nl - p));
        job->state = st.Column(5);
        job->answer = st.Column(6);
        job->reason = st.Column(7);
        job->line = static_cast<int>(st.ColumnInt(8));
        job->documentsClosed = st.ColumnInt(9) != 0;
        job->family = st.Column(10);
        job->result = st.Column(11);
        job->waited = WaitedOf(st.Column(12));
        job->created = st.ColumnInt(13);
        job->finished = st.ColumnInt(14);
    }
}

// Every page of the database read once: SQLITE_OK with *problem empty when it holds together.
int QuickCheck(sqlite3* db, std::string* problem) {
    // The argument limits the report to three problems. Damage found this way comes as rows while
    // the statement itself succeeds, so a caller must look at both the result and *problem.
    Statement st(db, "PRAGMA quick_check(3)");
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        std::string row = st.Column(0);
        if (row == "ok") continue;
        for (char& c : row)  // its lines become one: the message goes into a log line
            if (c == '\n' || c == '\r') c = ' ';
        if (!problem->empty()) *problem += "; ";
        *problem += row;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Whether the jobs table has the column; SQLITE_OK, or the failure of the question.
int HasColumn(sqlite3* db, const char* name, bool* found) {
    Statement st(db, "PRAGMA table_info(jobs)");
    *found = false;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        if (st.Column(1) == name) *found = true;
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The marker beside a new store, put in place in one step, durably.
bool WriteMarker(const std::string& path, const std::string& marker, std::string* error) {
    // The text is for whoever finds the file; Open looks at whether the marker exists and does not
    // read it.
    std::string text = "Almacen de trabajos " + path + " creado el " + util::LocalTimeNow() +
                       ".\nMientras este archivo exista, el spooler no empieza sin " + path +
                       ": una Idempotency-Key ya respondida no se vuelve a imprimir.\n";
    if (os::ReplaceDurably(marker, text)) return true;
    *error = marker + ": " + strerror(errno);
    return false;
}

}  // namespace

JobStore::~JobStore() {
    Close();
}

void JobStore::Close() {
    // Taking both mutexes waits for a read or write under way. Statements live within those locks,
    // so none is open when the connections close; sqlite3_close would refuse a connection that
    // still has one.
    std::scoped_lock lock(writeMu_, readMu_);
    if (reader_ != nullptr) sqlite3_close(reader_);
    if (writer_ != nullptr) sqlite3_close(writer_);
    reader_ = writer_ = nullptr;
    damaged_ = false;
}

bool JobStore::Failed(int rc, sqlite3* db, std::string* error) {
    // SQLITE_DONE counts as success, so a lookup that finds no row is not a failure, and callers
    // that need a row must test for it themselves.
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return false;
    // Stays set until Close, even if later calls succeed. It is atomic because readers and writers
    // hold different mutexes and Damaged() takes none.
    if (IsDamage(rc)) damaged_ = true;
    if (error != nullptr) *error = Message(db, rc);
    return true;
}

int JobStore::CommitHook(void* store) {
    auto* self = static_cast<JobStore*>(store);
    // Runs on the writing thread with writeMu_ held, so beforeCommit must not call a method that
    // writes to this store: it would wait for itself. A result other than 0 would turn the commit
    // into a rollback.
    if (self->beforeCommit) self->beforeCommit();
    return 0;  // the commit goes on
}

// The order of the steps matters: the marker is compared with the file before SQLite can create
// one, the pages are checked before anything is written, the reader opens once the table is
// complete, and the marker comes last. Each failure closes what was opened.
JobStore::Opened JobStore::Open(const std::string& path, std::string* error) {
    Close();
    const std::string marker = MarkerOf(path);
    const std::string whatToDo =
        " para empezar un almacen nuevo, sabiendo que los trabajos y las claves (Idempotency-Key) "
        "anteriores se pierden";
    os::FileInfo info, markerInfo;
    bool exists = os::LookThrough(path.c_str(), &info) == 0;
    bool empty = exists && info.kind == os::FileKind::Regular && info.size == 0;
    bool marked = os::LookThrough(marker.c_str(), &markerInfo) == 0;
    // Must come before the open below, which would create an empty store and hide the loss.
    // Without a marker, a missing or empty file is simply a new store.
    if ((!exists || empty) && marked) {
        *error = (exists ? path + " esta vacio" : "Falta " + path) + ", y " + marker +
                 " muestra que guardaba trabajos: sin ellos, un trabajo ya respondido se "
                 "imprimiria otra vez. Restaure " +
                 path + " de una copia, o borre " + marker + whatToDo;
        return Opened::Damaged;
    }
    std::lock_guard<std::mutex> lock(writeMu_);
    // Close cannot be used from here on: it locks writeMu_, which this function now holds.
    auto closeAll = [&] {
        if (reader_ != nullptr) sqlite3_close(reader_);
        if (writer_ != nullptr) sqlite3_close(writer_);
        reader_ = writer_ = nullptr;
    };
    auto damaged = [&](const std::string& what) {
        *error = path + " esta dañado (" + what + "). Restaure una copia de " + path +
                 ", o apartelo junto con sus archivos -wal y -shm y borre " + marker + whatToDo;
        closeAll();
        return Opened::Damaged;
    };
    // Damage can show up at any step, so every SQLite failure passes through here and is sorted
    // into Damaged or Failed. A null db means that SQLite could not allocate the connection.
    auto failed = [&](int rc, sqlite3* db) {
        if (IsDamage(rc)) return damaged(Message(db, rc));
        *error = path + ": " + (db == nullptr ? "sin memoria" : Message(db, rc));
        closeAll();
        return Opened::Failed;
    };
    // SQLITE_OPEN_CREATE is left out, so the reader can open just the file that the writer has
    // made or found.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &writer_, flags | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a connection even when the open fails, and it must still be
    // closed; failed does that through writer_.
    if (rc != SQLITE_OK) return failed(rc, writer_);
    // In milliseconds: a lock held by another connection is waited for up to five seconds before
    // SQLITE_BUSY is returned.
    sqlite3_busy_timeout(writer_, 5000);
    // Every page is read once now: a damaged store is found at start, not by a request.
    std::string problem;
    rc = QuickCheck(writer_, &problem);
    if (rc != SQLITE_OK) return failed(rc, writer_);
    if (!problem.empty()) return damaged(problem);
    // WAL lets the reader work while the writer commits. The synchronous setting belongs to the
    // connection and is not kept in the file, so it is set at each open. AUTOINCREMENT keeps the
    // id of a pruned job from being given to a new one. UNIQUE on key is what InsertOrGet relies
    // on; SQLite treats NULL keys as distinct, so jobs without a key do not clash.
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
        " finished INTEGER,"
        " line INTEGER,"
        " closed INTEGER,"
        " family TEXT,"
        " result BLOB,"
        " waited TEXT);";
    rc = sqlite3_exec(writer_, setup, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc, writer_);
    // A store made before refusals kept their line, or before documents and their results.
    static const char* const added[][2] = {{"line", "INTEGER"},
                                           {"closed", "INTEGER"},
                                           {"family", "TEXT"},
                                           {"result", "BLOB"},
                                           {"waited", "TEXT"}};
    // ALTER TABLE has no "if not exists" for columns, so each is looked for first; a table just
    // created has them all. Rows from before get NULL, which ReadRow turns into 0 or empty.
    for (const auto& [column, type] : added) {
        bool found = false;
        rc = HasColumn(writer_, column, &found);
        if (rc != SQLITE_OK) return failed(rc, writer_);
        if (found) continue;
        std::string sql = std::string("ALTER TABLE jobs ADD COLUMN ") + column + " " + type;
        rc = sqlite3_exec(writer_, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return failed(rc, writer_);
    }
    rc = sqlite3_open_v2(path.c_str(), &reader_, flags, nullptr);
    if (rc != SQLITE_OK) return failed(rc, reader_);
    sqlite3_busy_timeout(reader_, 5000);
    // Written last: if the program stops before this, the next Open finds a store without a marker
    // and writes it then. The other order could leave a marker without a store, which counts as
    // damaged.
    if (!marked && !WriteMarker(path, marker, error)) {
        closeAll();
        return Opened::Failed;
    }
    sqlite3_commit_hook(writer_, CommitHook, this);
    return Opened::Ok;
}

int64_t JobStore::Insert(const StoredJob& job, std::string* error) {
    bool created = false;
    StoredJob existing;
    int64_t id = InsertOrGet(job, &created, &existing, error);
    // Without a key the insertion cannot conflict, so this is reached when job.key names a stored
    // job.
    if (id >= 0 && !created) {
        *error = "la clave " + job.key + " ya nombra el trabajo " + std::to_string(id);
        return -1;
    }
    return id;
}

int64_t JobStore::InsertOrGet(const StoredJob& job, bool* created, StoredJob* existing,
                              std::string* error) {
    // Held until the end, so that the change count, the last row id and the lookup all belong to
    // this insertion.
    std::lock_guard<std::mutex> lock(writeMu_);
    *created = false;
    if (writer_ == nullptr) {
        *error = "el almacen no esta abierto";
        return -1;
    }
    Statement insert(writer_,
                     "INSERT INTO jobs(key, format, body, lines, state, created, family) "
                     "VALUES(?, ?, ?, ?, 'queued', ?, ?) ON CONFLICT(key) DO NOTHING");
    // NULL and not an empty text: under UNIQUE, a second job with an empty key would be taken for
    // a repeat of the first.
    if (job.key.empty())
        insert.Null(1);
    else
        insert.Text(1, job.key);
    insert.Text(2, job.format).Bytes(3, job.body).Bytes(4, Joined(job.lines));
    insert.Int(5, static_cast<int64_t>(time(nullptr))).Text(6, job.family);
    if (Failed(insert.Step(), writer_, error)) return -1;
    // ON CONFLICT DO NOTHING ends without an error and changes 0 rows, so the count tells a new
    // job from a known key.
    if (sqlite3_changes(writer_) == 1) {
        *created = true;
        return sqlite3_last_insert_rowid(writer_);
    }
    // The key names a job already.
    int rc = LoadRow(writer_, "key = ?", 0, &job.key, existing);
    // Failed takes SQLITE_DONE for success, so this case is tested on its own; otherwise the id of
    // an unfilled job would be returned.
    if (rc == SQLITE_DONE) {
        *error = "la clave " + job.key + " no se pudo guardar ni encontrar";
        return -1;
    }
    if (Failed(rc, writer_, error)) return -1;
    return existing->id;
}

bool JobStore::Load(const char* where, int64_t id, const std::string* key, StoredJob* job,
                    std::string* error) {
    std::lock_guard<std::mutex> lock(readMu_);
    // Cleared first so that callers can tell the two false results apart: an empty error means no
    // such job, a filled one a failed read.
    if (error != nullptr) error->clear();
    if (reader_ == nullptr) {
        if (error != nullptr) *error = "el almacen no esta abierto";
        return false;
    }
    int rc = LoadRow(reader_, where, id, key, job);
    if (rc == SQLITE_ROW) return true;
    Failed(rc, reader_, error);
    return false;
}

bool JobStore::Find(int64_t id, StoredJob* job, std::string* error) {
    return Load("id = ?", id, nullptr, job, error);
}

bool JobStore::FindKey(const std::string& key, StoredJob* job, std::string* error) {
    return Load("key = ?", 0, &key, job, error);
}

bool JobStore::Finish(int64_t id, const std::string& state, const std::string& answer,
                      const std::string& reason, std::string* error) {
    // The fields not set here keep their defaults and are written as well: line and result become
    // NULL, closed 0 and waited empty. The stored family stays.
    StoredJob job;
    job.id = id;
    job.state = state;
    job.answer = answer;
    job.reason = reason;
    return Finish(job, error);
}

bool JobStore::Finish(const StoredJob& job, std::string* error) {
    std::lock_guard<std::mutex> lock(writeMu_);
    if (writer_ == nullptr) {
        *error = "el almacen no esta abierto";
        return false;
    }
    // An empty family is bound as NULL, and coalesce then keeps the one stored at insertion. The
    // end time is taken from the clock here; job.finished is not used.
    Statement update(writer_,
                     "UPDATE jobs SET state = ?, answer = ?, reason = ?, line = ?, closed = ?, "
                     "finished = ?, result = ?, waited = ?, family = coalesce(?, family) "
                     "WHERE id = ?");
    update.Text(1, job.state).Bytes(2, job.answer).Text(3, job.reason);
    if (job.line > 0)
        update.Int(4, job.line);
    else
        update.Null(4);
    update.Int(5, job.documentsClosed ? 1 : 0).Int(6, static_cast<int64_t>(time(nullptr)));
    if (job.result.empty())
        update.Null(7);
    else
        update.Bytes(7, job.result);
    update.Text(8, WaitedText(job.waited));
    if (job.family.empty())
        update.Null(9);
    else
        update.Text(9, job.family);
    update.Int(10, job.id);
    // An id that no row has is not a failure: the update changes nothing and the result is true.
    return !Failed(update.Step(), writer_, error);
}

std::vector<int64_t> JobStore::Queued() {
    std::lock_guard<std::mutex> lock(readMu_);
    std::vector<int64_t> ids;
    if (reader_ == nullptr) return ids;
    // Ids grow with each insertion, so this is the order of arrival.
    Statement st(reader_, "SELECT id FROM jobs WHERE state = 'queued' ORDER BY id");
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) ids.push_back(st.ColumnInt(0));
    // Without an error text the failure shows in Damaged() when it is damage; the ids read before
    // it are still returned.
    Failed(rc, reader_, nullptr);
    return ids;
}

bool JobStore::Recent(int limit, std::vector<StoredJob>* jobs, std::string* error) {
    std::lock_guard<std::mutex> lock(readMu_);
    jobs->clear();
    if (reader_ == nullptr) {
        *error = "el almacen no esta abierto";
        return false;
    }
    std::string sql = std::string("SELECT ") + Columns + " FROM jobs ORDER BY id DESC LIMIT ?";
    Statement st(reader_, sql.c_str());
    // SQLite takes a negative LIMIT as no limit at all.
    st.Int(1, limit);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        jobs->emplace_back();
        ReadRow(st, &jobs->back());
    }
    // After a failure, jobs may still hold the rows read before it.
    return !Failed(rc, reader_, error);
}

int JobStore::Prune(int days) {
    std::lock_guard<std::mutex> lock(writeMu_);
    if (writer_ == nullptr) return 0;
    // A row whose finished is NULL does not satisfy the comparison and stays. A pruned job takes
    // its key with it, so the same key sent later makes a new job.
    Statement st(writer_, "DELETE FROM jobs WHERE state != 'queued' AND finished < ?");
    // Widened before multiplying: 30 days are 2592000 seconds, but from 24856 days on the product
    // would overflow a 32-bit int.
    st.Int(1, static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(days) * 86400);
    return Failed(st.Step(), writer_, nullptr) ? 0 : sqlite3_changes(writer_);
}

}  // namespace httpmode
