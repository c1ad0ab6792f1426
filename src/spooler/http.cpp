// HTTP mode (-H): point-of-sale programs send jobs of command lines over HTTP and JSON.
//
// The server only checks a request, puts its job durably in the store and queues it; a
// synchronous request's reply waits, without holding a thread, until the job ends. The program's
// own thread is the engine: it runs the queued jobs one at a time, in arrival order, through the
// same command execution, records, log and journal as the other modes, and takes the job's state
// and answer from what the execution tells. A job is journaled like a command file ("TmpAns.Ans"
// holds its records), so a job in flight when the spooler was stopped is finished on restart
// without sending any command twice. A job stops at the first answer judged unrecoverable (after
// the closing of open documents): its later lines are never sent, and it ends failed.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fiscal/fiscal.h"
#include "protocol/family.h"
#include "receipts/receipts.h"
#include "spooler/http.h"
#include "spooler/http_access.h"
#include "spooler/http_server.h"
#include "spooler/http_tls.h"
#include "spooler/journal.h"
#include "spooler/observer.h"
#include "spooler/parts.h"
#include "spooler/spooler.h"
#include "spooler/status.h"
#include "util/escape.h"
#include "util/fileio.h"
#include "util/os.h"

using httpmode::JobEngine;
using httpmode::JobStore;
using httpmode::Refusal;
using httpmode::Reply;
using httpmode::Request;
using httpmode::Respond;
using httpmode::StoredJob;
using nlohmann::json;

namespace {

constexpr const char* StoreFile = "spooler-http.db";
constexpr int KeepDays = 30;  // finished jobs are kept this long
constexpr int RetryAfterSeconds = 5;

// ---- Replies ----

Reply Error(int status, const std::string& reason, int line = 0) {
    json error = {{"status", status}, {"reason", reason}};
    error["line"] = line > 0 ? json(line) : json(nullptr);
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = json({{"error", error}}).dump();
    return reply;
}

Reply Error(const Refusal& r) {
    return Error(r.status, r.reason, r.line);
}

Reply Unavailable(const std::string& reason) {
    Reply reply = Error(503, reason);
    reply.Set("Retry-After", std::to_string(RetryAfterSeconds));
    return reply;
}

Reply Json(const json& value, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = value.dump();
    return reply;
}

// The text of an answer as a reply gives it: in the charset of the request.
bool Cp437Text(const StoredJob& job) {
    return job.format == "text437";
}

// A document's result as its job shows it: the result's members beside the job's, and where it
// failed, the refusal with the job's words (its line, the closing of documents) added.
void AddResult(const StoredJob& job, json* view) {
    json result = json::parse(job.result, nullptr, false);
    if (!result.is_object()) return;
    for (auto& [name, value] : result.items()) (*view)[name] = value;
    if (!result.contains("error")) return;
    const json& e = result["error"];
    json error = e;
    error["status"] = 422;
    // The command of the job, as /v1/jobs counts them, when the step was answered.
    error["line"] = e["printerStatus"].is_null() ? json(nullptr) : json(e["step"].get<int>() + 1);
    error["documentsClosed"] = job.documentsClosed;
    (*view)["error"] = error;
}

// A job as GET /v1/jobs/{id} shows it (summary: as the list shows it, without its answer).
// detected: the controller's family now, which labels the answer of a job that kept none.
json JobView(const StoredJob& job, const std::string& state, const std::string& detected,
             bool summary = false) {
    json view = {{"id", job.id}, {"type", job.Type()}, {"state", state}};
    if (!job.key.empty()) view["key"] = job.key;
    bool ended = state == "done" || state == "failed";
    view["created"] = util::LocalTimeText(job.created);
    view["finished"] = ended && job.finished > 0 ? json(util::LocalTimeText(job.finished)) : json(nullptr);
    if (!job.Document() && state == "failed") {
        view["error"] = {{"status", 422},
                         {"line", job.line > 0 ? json(job.line) : json(nullptr)},
                         {"reason", job.reason},
                         {"documentsClosed", job.documentsClosed}};
    }
    if (ended && !summary) {
        int version = httpmode::FamilyVersion(job.family.empty() ? detected : job.family);
        view["answer"] =
            httpmode::AnswerJson(job.lines, job.answer, KeepCommandCode, version, job.waited);
        view["text"] = httpmode::Utf8Of(job.answer);
    }
    if (ended && job.Document()) AddResult(job, &view);
    return view;
}

// Whether a document's result says it printed as asked.
bool ResultOk(const StoredJob& job) {
    json result = json::parse(job.result, nullptr, false);
    return result.is_object() && result.value("ok", false);
}

// The answer of a finished job: a refused one as 422 with its error and the records of the lines
// sent; a done one in the form of its body, the answer file's bytes (in the request's charset)
// or JSON. A document's: 200 when its result is ok, else 422.
Reply Answer(const StoredJob& job, const std::string& detected) {
    Reply reply;
    if (job.Document()) {
        reply = Json(JobView(job, job.state, detected), ResultOk(job) ? 200 : 422);
    } else if (job.state == "failed") {
        reply = Json(JobView(job, "failed", detected), 422);
    } else if (job.format == "json") {
        reply = Json(JobView(job, "done", detected));
    } else if (Cp437Text(job)) {
        reply.contentType = "text/plain; charset=ibm437";
        reply.body = job.answer;
    } else {
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = httpmode::Utf8Of(job.answer);
    }
    reply.Set("Location", "/v1/jobs/" + std::to_string(job.id));
    return reply;
}

// ---- The store met damaged ----

std::string DamagedStoreText(const std::string& error) {
    return std::string("El almacen de trabajos ") + StoreFile + " esta dañado (" + error +
           "): el spooler termina (estado 11). Restaure una copia de " + StoreFile +
           ", o apartelo junto con sus archivos -wal y -shm y borre " +
           JobStore::MarkerOf(StoreFile) + " para empezar uno nuevo";
}

// On the engine's thread: the program ends with status 11, so that a service manager does not
// start it again over a damaged store; the journal keeps the job in flight.
[[noreturn]] void StoreDamagedExit(const std::string& error) {
    LogMessage(1, "%s", DamagedStoreText(error).c_str());
    SpoolerExit(11);
}

// ---- A job's end ----

std::string JoinedReasons(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& r : reasons) text += (text.empty() ? "" : "; ") + r;
    return text.empty() ? "Error no recuperable en impresion" : text;
}

// Whether the last record of answer is an unrecoverable answer, and the messages of its fiscal
// status (highest bit first, as the log gave them). A job stops at such an answer, so it can only
// be its last record.
bool LastRecordRefused(const std::string& answer, std::string* reason) {
    if (answer.size() < 2) return false;
    size_t start = answer.rfind("\r\n", answer.size() - 3);
    std::string record = answer.substr(start == std::string::npos ? 0 : start + 2);
    if (KeepCommandCode) record.erase(0, std::min<size_t>(2, record.size()));
    size_t bar = record.find('|');
    if (bar == std::string::npos) return false;
    unsigned fiscal = 0;
    for (size_t i = bar + 1; i < record.size() && (record[i] == '0' || record[i] == '1'); ++i)
        fiscal = fiscal << 1 | (record[i] == '1' ? 1u : 0u);
    if ((fiscal & UnrecoverableMask) == 0) return false;
    *reason = JoinedReasons(UnrecoverableReasons(fiscal));
    return true;
}

// A refused job: its error where an operator looks (the status and its page).
void TellRefusal(const StoredJob& end, status::Board& status) {
    std::string text = "Trabajo " + std::to_string(end.id) + ": la linea " +
                       std::to_string(end.line) +
                       " fue rechazada por el controlador: " + end.reason;
    LogMessage(1, "%s", text.c_str());
    status.SetLastError(text);
}

}  // namespace

namespace httpmode {

// A refusal that the journal of an earlier run shows: the job stopped at that line.
struct JobEngine::Refused {
    int line = 0;
    std::string reason;
    bool closingJournaled = false;  // the closing of documents was under way (FirstUse redoes it)
};

JobEngine::JobEngine(SpoolerParts& parts)
    : parts_(parts), watching_(parts.observer, *this), takenUp_(std::make_unique<Refused>()) {}

JobEngine::~JobEngine() = default;

// Wakes the engine from its wait between jobs; never blocks.
void JobEngine::Wake() {
    if (!wake_.Wake()) LogMessage(1, "No pude despertar al motor de trabajos: %s", strerror(errno));
}

void JobEngine::WaitForJobs() {
    wake_.Wait(1000);  // every wake-up that came meanwhile is one: they all ask the engine to look
}

// The state a job is shown in: the engine's job waits for the printer while a printer condition
// lasts, whether the controller reports it in its status words or holds its answer back for
// paper (DC4).
std::string JobEngine::ShownState(int64_t id, const std::string& state) {
    if (state == "sending" && currentJob_.load() == id &&
        !parts_.status.Snapshot().condition.empty())
        return "waiting for the printer";
    return state;
}

// On a request's thread: said once; the engine ends the program as soon as its job is done, and
// meanwhile every request that needs the store is refused (without a time to try again).
Reply JobEngine::StoreDamagedReply(const std::string& error) {
    if (!storeBroken_.exchange(true)) {
        LogMessage(1, "%s", DamagedStoreText(error).c_str());
        Wake();
    }
    return Error(503, std::string("El almacen de trabajos esta dañado: el spooler termina"));
}

// A store that cannot be read or written now.
Reply JobEngine::StoreFailureReply(const std::string& error) {
    if (store_.Damaged()) return StoreDamagedReply(error);
    LogMessage(1, "No pude usar los trabajos de %s: %s", StoreFile, error.c_str());
    return Unavailable("No pude usar los trabajos guardados: " + error);
}

// ---- The engine's view of the job under way ----

void JobEngine::SetLiveState(const char* state) {
    std::lock_guard<std::mutex> lock(shared_.mu);
    auto it = shared_.live.find(currentJob_);
    if (it != shared_.live.end()) it->second = state;
}

void JobEngine::Journaled(char step, int record) {
    if (currentJob_ != 0) {
        if (step == 'E') SetLiveState("sending");
        if (step == 'W') {
            SetLiveState("waiting for the printer");
            // The record kept for this command will be the status request's answer.
            if (std::find(waited_.begin(), waited_.end(), record) == waited_.end())
                waited_.push_back(record);
        }
    }
    ObserverRelay::Journaled(step, record);
}

void JobEngine::Recorded(const RecordedAnswer& answer) {
    if (currentJob_ != 0) {
        answer_ += AnswerFileBytes(answer.line + "\n");
        if (answer.unrecoverable) refusal_ = answer;
    }
    ObserverRelay::Recorded(answer);
}

// Takes the job out of the live ones and answers the requests that wait for it.
void JobEngine::Release(int64_t id) {
    std::vector<Respond> waiting;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.live.erase(id);
        auto range = shared_.waiters.equal_range(id);
        for (auto it = range.first; it != range.second; ++it)
            waiting.push_back(std::move(it->second));
        shared_.waiters.erase(range.first, range.second);
    }
    if (waiting.empty()) return;
    StoredJob stored;
    std::string error;
    Reply reply = store_.Find(id, &stored, &error) ? Answer(stored, parts_.status.Snapshot().family)
                  : !error.empty()                 ? StoreFailureReply(error)
                                   : Error(500, "Trabajo " + std::to_string(id) + " perdido");
    for (Respond& respond : waiting) respond(reply);
}

// A job's end: its answer durable in the store, then the journal cleared, then the waiters told.
void JobEngine::EndJob(const StoredJob& end) {
    std::string error;
    if (!store_.Finish(end, &error)) {
        if (store_.Damaged()) StoreDamagedExit(error);
        LogMessage(1, "No pude guardar la respuesta del trabajo %lld en %s: %s",
                   static_cast<long long>(end.id), StoreFile, error.c_str());
        SpoolerExit(3);  // the journal keeps the answer for the restart
    }
    parts_.journal.Clear();
    if (end.state == "failed" && end.line > 0)
        LogMessage(0, "Trabajo %lld fallido: linea %d rechazada", static_cast<long long>(end.id),
                   end.line);
    else if (end.state == "failed")
        LogMessage(0, "Trabajo %lld fallido", static_cast<long long>(end.id));
    else
        LogMessage(0, "Trabajo %lld terminado", static_cast<long long>(end.id));
    Release(end.id);
}

// Runs a job's command lines; resuming: taken up where the journal says, after a restart.
void JobEngine::RunJob(int64_t id, bool resuming) {
    Journal& journal = parts_.journal;
    StoredJob job;
    std::string error;
    if (!store_.Find(id, &job, &error)) {
        if (store_.Damaged()) StoreDamagedExit(error);
        LogMessage(1, "El trabajo %lld no esta en %s: no se envia", static_cast<long long>(id),
                   StoreFile);
        journal.Clear();
        Release(id);
        return;
    }
    if (job.state != "queued") {  // it ended already: its answer is stored, nothing goes out
        LogMessage(1, "El trabajo %lld ya termino: no se envia otra vez",
                   static_cast<long long>(id));
        Release(id);
        return;
    }
    currentJob_ = id;
    AnswerFile = "trabajo " + std::to_string(id);
    SetLiveState("sending");
    if (!resuming) {
        *takenUp_ = Refused{};
        answer_.clear();
        waited_.clear();
        journal.Begin('h', "-", std::to_string(id), "-");
    }
    refusal_ = RecordedAnswer{};
    LogMessage(0, "Enviando trabajo %lld (%lld comandos)", static_cast<long long>(id),
               static_cast<long long>(job.lines.size()));
    StoredJob end;
    end.id = id;
    end.state = "done";
    if (job.family.empty()) end.family = parts_.status.Snapshot().family;
    if (resuming && takenUp_->line > 0) {
        // Refused before the restart: the closing is finished (FirstUse took it up when it was
        // under way), and no further line goes out.
        end.state = "failed";
        end.line = takenUp_->line;
        end.reason = takenUp_->reason;
        if (!takenUp_->closingJournaled) {
            journal.Closing(takenUp_->line);
            CloseOpenDocuments();
        }
        end.documentsClosed = true;
    } else {
        int skip = journal.resume().skipRecords;
        for (size_t i = 0; i < job.lines.size(); ++i) {
            if (static_cast<int>(i) < skip) continue;  // answered before a restart
            std::vector<char> line(job.lines[i].begin(), job.lines[i].end());
            line.push_back('\0');
            if (ExecuteCommand(line.data()) == -2) {
                // Refused: its record is written and the documents closed.
                end.state = "failed";
                end.line = static_cast<int>(i) + 1;
                end.reason = JoinedReasons(refusal_.reasons);
                end.documentsClosed = refusal_.documentsClosed;
                break;
            }
        }
    }
    journal.resume() = ResumePoint{};
    *takenUp_ = Refused{};
    parts_.status.SetCondition("");  // a wait for paper met by the closing ends with the job
    journal.Answered();
    end.answer = answer_;
    end.waited = waited_;
    ReadResult(&end);  // a document's outcome, which may be no failure (nothing to cancel)
    if (end.state == "failed" && end.line > 0) TellRefusal(end, parts_.status);
    EndJob(end);
    currentJob_ = 0;
}

// The journal of an earlier run: a job it left in flight is finished first.
int64_t JobEngine::TakeUpJournal() {
    *takenUp_ = Refused{};
    Journal& journal = parts_.journal;
    JournalState state;
    if (!journal.Load(&state)) return 0;
    RefuseIfOtherModesWork(state, 'h');
    if (state.mode != 'h') {
        journal.Clear();
        return 0;
    }
    int64_t id = atoll(state.cameAs.c_str());
    StoredJob job;
    std::string error;
    if (!store_.Find(id, &job, &error) || job.state != "queued") {  // its answer was stored already
        if (store_.Damaged()) StoreDamagedExit(error);
        journal.Clear();
        return 0;
    }
    {
        // Finished here, or taken up now: never run again from the queue.
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.queue.erase(std::remove(shared_.queue.begin(), shared_.queue.end(), id),
                            shared_.queue.end());
    }
    // What the earlier run recorded, as a restart finds it on the disk.
    int records = journal.Recover(state);
    answer_.clear();
    waited_.clear();
    os::ReadWholeFile(TmpAnswerFile, &answer_);  // none: no records
    std::string reason;
    bool refused = LastRecordRefused(answer_, &reason);
    bool closing = state.lastStep == 'C' && state.lastRecord == records;
    if (state.answered) {
        StoredJob end;
        end.id = id;
        end.state = refused ? "failed" : "done";
        end.answer = answer_;
        if (refused) {
            end.line = records;
            end.reason = reason;
            end.documentsClosed = closing;
        }
        ReadResult(&end);
        if (end.state == "failed" && end.line > 0) TellRefusal(end, parts_.status);
        EndJob(end);
        return 0;
    }
    journal.PlanResume(state, records);
    if (refused) {
        *takenUp_ = {records, reason, closing};
        LogMessage(1, "Se retoma el trabajo %lld: su linea %d fue rechazada; no se envia nada mas",
                   static_cast<long long>(id), records);
    } else {
        LogMessage(1, "Se retoma el trabajo %lld despues de %d respuestas",
                   static_cast<long long>(id), journal.resume().skipRecords);
    }
    return id;
}

bool JobEngine::RunQueuedJob() {
    if (storeBroken_) {  // said when the request met it
        LogMessage(1, "El spooler termina: el almacen de trabajos %s esta dañado", StoreFile);
        SpoolerExit(11);
    }
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        if (shared_.queue.empty()) return false;
        id = shared_.queue.front();
        shared_.queue.pop_front();
    }
    RunJob(id, false);
    return true;
}

}  // namespace httpmode

namespace {

// Family and model, asked once the port is open (the same questions as the tester's detection).
void Detect() {
    char statusAnswer[500], answer[500];
    SendUntilAnswered(PortHandle, "*", statusAnswer);
    const char query[] = {0x7F, '\0'};
    uint16_t fiscal = 0, printer = 0;
    std::string family, model;
    if (MandaPaqueteFiscal(PortHandle, query, &fiscal, &printer, answer) >= 0) {
        protocol::Family f = protocol::IdentifyFamily(statusAnswer, fiscal, answer);
        if (f.name) family = f.name;
        model = httpmode::Utf8Of(f.model);
        model = model.substr(0, model.find('\x1c'));
    }
    SpoolerParts::Current().status.SetController(family, model,
                                                 RequestedBaud != -1 ? RequestedBaud : 9600);
}

// The status: what the status facts say, and the jobs queued or under way.
json StatusJson(const status::Facts& f, size_t queue) {
    json s = {{"port", PortArgument},
              {"family", f.family.empty() ? json(nullptr) : json(f.family)},
              {"model", f.model.empty() ? json(nullptr) : json(f.model)},
              {"speed", f.speed},
              {"queue", queue},
              {"device", f.lineFailing ? "gone" : "ok"},
              {"printerCondition", f.condition.empty() ? json(nullptr) : json(f.condition)},
              {"warnings", f.warnings}};
    s["lastError"] = f.lastError.empty() ? json(nullptr)
                                         : json({{"time", f.lastErrorTime}, {"text", f.lastError}});
    return s;
}

std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A value as the status page writes it: a string as it is, nothing as "-".
std::string PageText(const json& v) {
    return v.is_null() ? std::string("-") : v.is_string() ? v.get<std::string>() : v.dump();
}

// What became of a job, in a few words for its row of the page.
std::string Outcome(const json& job) {
    std::string state = PageText(job["state"]);
    if (job.contains("error") && job["error"].is_object()) {
        const json& e = job["error"];
        std::string where = e.contains("path") && !PageText(e["path"]).empty() && !e["path"].is_null()
                                ? " (" + PageText(e["path"]) + ")"
                            : e["line"].is_null() ? ""
                                                  : " (linea " + PageText(e["line"]) + ")";
        return "rechazado" + where + ": " + PageText(e["reason"]) +
               (job.value("cancelled", false) ? "; documento cancelado" : "");
    }
    if (!job.contains("ok")) return state == "done" ? "terminado" : state;
    std::string kind = PageText(job["kind"]);
    std::string out = kind;
    if (job.contains("documentNumber") && !job["documentNumber"].is_null())
        out += " numero " + PageText(job["documentNumber"]);
    if (job.contains("number") && !job["number"].is_null()) out += " numero " + PageText(job["number"]);
    if (job.contains("copyNumber") && !job["copyNumber"].is_null())
        out += " numero " + PageText(job["copyNumber"]);
    if (job.contains("total") && !job["total"].is_null()) out += ", total " + PageText(job["total"]);
    if (kind == "cancel") out += job.value("cancelled", false) ? ": cancelado" : ": nada abierto";
    return out;
}

std::string JobsTable(const json& jobs) {
    std::string rows;
    for (const json& job : jobs) {
        rows += "<tr><td>" + Html(PageText(job["id"])) + "</td><td>" + Html(PageText(job["type"])) +
                "</td><td>" + Html(job.contains("key") ? PageText(job["key"]) : "-") + "</td><td>" +
                Html(PageText(job["created"])) + "</td><td>" + Html(PageText(job["state"])) + "</td><td>" +
                Html(Outcome(job)) + "</td></tr>\n";
    }
    return "<h2>Ultimos trabajos</h2>\n<table id=\"jobs\">\n<tr><th>Trabajo</th><th>Tipo</th>"
           "<th>Clave</th><th>Recibido</th><th>Estado</th><th>Resultado</th></tr>\n" +
           rows + "</table>";
}

std::string StatusPage(const json& s, const json& jobs) {
    std::string rows;
    auto row = [&](const char* name, const std::string& value) {
        rows += "<tr><th>" + std::string(name) + "</th><td>" + Html(value) + "</td></tr>\n";
    };
    row("Puerto", PageText(s["port"]));
    row("Familia", PageText(s["family"]));
    row("Modelo", PageText(s["model"]));
    row("Velocidad", PageText(s["speed"]));
    row("Trabajos en cola", PageText(s["queue"]));
    row("Dispositivo", PageText(s["device"]));
    row("Condicion del impresor", PageText(s["printerCondition"]));
    std::string warnings;
    for (const auto& w : s["warnings"]) warnings += (warnings.empty() ? "" : ", ") + PageText(w);
    row("Advertencias", warnings.empty() ? "-" : warnings);
    row("Ultimo error", s["lastError"].is_null()
                            ? "-"
                            : PageText(s["lastError"]["time"]) + " " + PageText(s["lastError"]["text"]));
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
           "content=\"5\">"
           "<title>spooler</title></head><body><h1>spooler</h1>\n<table id=\"status\">\n" +
           rows + "</table>\n" + JobsTable(jobs) + "</body></html>\n";
}

// ---- Requests ----

bool ValidKey(const std::string& key) {
    if (key.empty() || key.size() > 200) return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// One Idempotency-Key or none: an empty key, or two of them, name no job.
bool ReadKey(const Request& req, std::string* key, Reply* refusal) {
    size_t keys = req.Count("Idempotency-Key");
    if (keys > 1) {
        *refusal = Error(400, "Idempotency-Key repetida: un pedido lleva una sola clave");
        return false;
    }
    *key = req.Header("Idempotency-Key");
    if (keys == 1 && !ValidKey(*key)) {
        *refusal = Error(400, "Idempotency-Key no valida: de 1 a 200 caracteres ASCII visibles");
        return false;
    }
    return true;
}

// A Content-Type: the media type and its charset, without regard to case (both are
// case-insensitive in HTTP), the charset unquoted.
struct MediaType {
    std::string type;
    bool hasCharset = false;
    std::string charset;
};

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

MediaType ParseMediaType(const std::string& header) {
    MediaType m;
    size_t semi = header.find(';');
    m.type = Lower(Trimmed(header.substr(0, semi)));
    while (semi != std::string::npos) {
        size_t next = header.find(';', semi + 1);
        std::string parameter =
            header.substr(semi + 1, next == std::string::npos ? next : next - semi - 1);
        semi = next;
        size_t eq = parameter.find('=');
        if (eq == std::string::npos || Lower(Trimmed(parameter.substr(0, eq))) != "charset")
            continue;
        std::string value = Trimmed(parameter.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        m.hasCharset = true;
        m.charset = Lower(value);
    }
    return m;
}

// The job's form from its Content-Type, or the refusal (415).
bool JobFormat(const Request& req, std::string* format, Reply* refusal) {
    MediaType m = ParseMediaType(req.Header("Content-Type"));
    if (m.type == "application/json") {
        *format = "json";
    } else if (m.type != "text/plain") {
        *refusal = Error(415, "Tipo de contenido no aceptado: use text/plain o application/json");
        return false;
    } else if (!m.hasCharset || m.charset == "utf-8") {
        *format = "text";
    } else if (m.charset == "ibm437" || m.charset == "cp437") {
        *format = "text437";
    } else {
        *refusal = Error(415, "Juego de caracteres no aceptado: charset=" + util::ShowAscii(m.charset.substr(0, 64)) +
                                  " (use utf-8, o ibm437 para bytes en codigo 437)");
        return false;
    }
    return true;
}

// The job's number in a path /v1/jobs/ID, or 0.
int64_t JobPath(const std::string& path) {
    const std::string prefix = "/v1/jobs/";
    if (path.compare(0, prefix.size(), prefix) != 0) return 0;
    std::string digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return atoll(digits.c_str());
}

// A document's command lines for the family: a receipt (a copy and a cancel are receipts' kinds
// that HTTP mode reads itself: {"kind": "copy"}, {"kind": "cancel"}) or a closing; false with
// the refusal when the family cannot print it as asked.
bool PlanDocument(const std::string& format, receipts::Family family, const std::string& body,
                  receipts::Plan* plan, receipts::Refusal* refusal) {
    if (format == "closing") return receipts::PlanClosing(family, body, plan, refusal);
    json doc = json::parse(body, nullptr, false);
    if (doc.is_object() && doc.contains("kind") && doc["kind"].is_string()) {
        std::string kind = doc["kind"].get<std::string>();
        if (kind == "copy" || kind == "cancel") {
            for (const auto& [name, value] : doc.items()) {
                if (name == "kind" || value.is_null()) continue;
                *refusal = {name, "un pedido " + kind + " no lleva este dato (solo kind)"};
                return false;
            }
            if (kind == "cancel") {
                *plan = receipts::PlanCancel(family);
                return true;
            }
            if (receipts::PlanCopy(family, plan, refusal)) return true;
            refusal->path = "kind";  // the kind is what the family lacks
            return false;
        }
    }
    return receipts::PlanReceipt(family, body, plan, refusal);
}

// A document that cannot print as asked (400): the value at fault and why.
Reply DocumentRefusal(const receipts::Refusal& r) {
    json error = {{"status", 400}, {"reason", r.reason}, {"line", nullptr}, {"path", r.path}};
    Reply reply;
    reply.status = 400;
    reply.contentType = "application/json";
    reply.body = json({{"error", error}}).dump();
    return reply;
}

// GET /v1/jobs?limit=N: N from 1 to 100, 20 when not given; false for anything else.
bool ParseLimit(const std::string& query, int* limit) {
    *limit = 20;
    bool given = false;
    for (size_t p = 0; p <= query.size();) {
        size_t amp = query.find('&', p);
        std::string parameter =
            query.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
        p = amp == std::string::npos ? query.size() + 1 : amp + 1;
        if (parameter.compare(0, 6, "limit=") != 0) continue;
        std::string digits = parameter.substr(6);
        if (given || digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        given = true;
        *limit = atoi(digits.c_str());
    }
    return *limit >= 1 && *limit <= 100;
}

// -H [ADDRESS:]TCPPORT
bool ParseListen(const std::string& text, std::string* host, int* port) {
    std::string portText = text;
    *host = "127.0.0.1";
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        *host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
            *host = host->substr(1, host->size() - 2);
        if (host->empty()) return false;
    }
    char* end = nullptr;
    long value = strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || value < 0 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

}  // namespace

namespace httpmode {

// Replies to a request for a job that the store holds: the running job's state, or its stored
// answer. Called with the shared state's mutex held by lock, which it releases.
void JobEngine::ReplyForJob(int64_t id, bool async, std::unique_lock<std::mutex>& lock,
                            const Respond& respond) {
    std::string state;
    auto live = shared_.live.find(id);
    if (live != shared_.live.end()) {
        state = ShownState(id, live->second);
    } else {
        StoredJob stored;
        std::string error;
        if (!store_.Find(id, &stored, &error)) {
            lock.unlock();
            return respond(error.empty() ? Error(500, "Trabajo " + std::to_string(id) + " perdido")
                                         : StoreFailureReply(error));
        }
        if (stored.state != "queued") {  // finished: its stored answer
            lock.unlock();
            return respond(Answer(stored, parts_.status.Snapshot().family));
        }
        state = "queued";  // taken by a request of the same key that is queueing it now
    }
    std::string location = "/v1/jobs/" + std::to_string(id);
    if (async) {
        Reply reply = Json({{"id", id}, {"state", state}}, 202);
        lock.unlock();
        reply.Set("Location", location);
        return respond(reply);
    }
    if (shared_.stopping) {
        lock.unlock();
        return respond(Unavailable("El spooler termina: el trabajo " + std::to_string(id) +
                                   " sigue guardado"));
    }
    shared_.waiters.emplace(id, respond);  // answered when the job ends
}

void JobEngine::PostJob(const Request& req, const Respond& respond) {
    StoredJob job;
    Reply refused;
    if (!JobFormat(req, &job.format, &refused)) return respond(refused);
    Refusal refusal;
    bool ok = job.format == "json"
                  ? ParseJsonJob(req.body, &job.lines, &refusal)
                  : ParseTextJob(req.body, job.format == "text", &job.lines, &refusal);
    if (!ok) return respond(Error(refusal));
    if (!ReadKey(req, &job.key, &refused)) return respond(refused);
    if (!job.key.empty()) job.body = req.body;
    bool async = req.Header("Prefer").find("respond-async") != std::string::npos;
    if (storeBroken_) return respond(StoreDamagedReply(""));

    // A key sent again finds its job, whatever the controller is now.
    StoredJob earlier;
    std::string error;
    if (!job.key.empty() && store_.FindKey(job.key, &earlier, &error))
        return ReplyForKnownJob(job, earlier, async, respond);
    if (!error.empty()) return respond(StoreFailureReply(error));
    if (parts_.status.Snapshot().lineFailing)
        return respond(Unavailable("No hay comunicacion con el controlador"));
    StoreAndReply(job, async, respond);
}

void JobEngine::ReplyForKnownJob(const StoredJob& job, const StoredJob& earlier, bool async,
                                 const Respond& respond) {
    // The same key with another body, or on another endpoint, names another job.
    if (earlier.body != job.body || earlier.format != job.format)
        return respond(Error(409, "La Idempotency-Key " + job.key + " ya nombra otro trabajo"));
    std::unique_lock<std::mutex> lock(shared_.mu);
    ReplyForJob(earlier.id, async, lock, respond);
}

// A new job is put durably in the store, outside the shared state's mutex so that other requests
// do not wait for the disk, and the store makes sure that one key gets one job.
void JobEngine::StoreAndReply(const StoredJob& job, bool async, const Respond& respond) {
    StoredJob earlier;
    std::string error;
    bool created = false;
    int64_t id = store_.InsertOrGet(job, &created, &earlier, &error);
    if (id < 0) {
        if (store_.Damaged()) return respond(StoreDamagedReply(error));
        LogMessage(1, "No pude guardar un trabajo en %s: %s", StoreFile, error.c_str());
        return respond(Unavailable(std::string("No pude guardar el trabajo: ") + error));
    }
    if (!created) return ReplyForKnownJob(job, earlier, async, respond);
    std::unique_lock<std::mutex> lock(shared_.mu);
    // Ids grow with arrival; a job stored a moment later may be queued a moment sooner.
    shared_.queue.insert(std::upper_bound(shared_.queue.begin(), shared_.queue.end(), id), id);
    shared_.live[id] = "queued";
    Wake();
    ReplyForJob(id, async, lock, respond);
}

void JobEngine::GetJob(const Request& req, const Respond& respond, int64_t id) {
    std::string state;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        auto it = shared_.live.find(id);
        if (it != shared_.live.end()) state = ShownState(id, it->second);
    }
    StoredJob job;
    std::string error;
    if (!store_.Find(id, &job, &error)) {
        if (!error.empty()) return respond(StoreFailureReply(error));
        return respond(Error(404, "No hay un trabajo " + req.path.substr(strlen("/v1/jobs/"))));
    }
    if (state.empty()) state = job.state;
    respond(Json(JobView(job, state, parts_.status.Snapshot().family)));
}

void JobEngine::PostDocument(const Request& req, const Respond& respond, bool closing) {
    StoredJob job;
    job.format = closing ? "closing" : "receipt";
    MediaType m = ParseMediaType(req.Header("Content-Type"));
    if (m.type != "application/json" || (m.hasCharset && m.charset != "utf-8"))
        return respond(Error(415, "Tipo de contenido no aceptado: use application/json (UTF-8)"));
    Reply refused;
    if (!ReadKey(req, &job.key, &refused)) return respond(refused);
    // Kept always: the result is read with the plan made again from it.
    job.body = req.body;
    bool async = req.Header("Prefer").find("respond-async") != std::string::npos;
    if (storeBroken_) return respond(StoreDamagedReply(""));

    // A key sent again gets its job's answer, whatever the controller is now.
    StoredJob earlier;
    std::string error;
    if (!job.key.empty() && store_.FindKey(job.key, &earlier, &error))
        return ReplyForKnownJob(job, earlier, async, respond);
    if (!error.empty()) return respond(StoreFailureReply(error));
    // The document is made for the controller's family: not before it is known.
    status::Facts facts = parts_.status.Snapshot();
    receipts::Family family;
    if (facts.family.empty() && facts.speed == 0)
        return respond(Unavailable(
            "Todavia no se sabe de que familia es el controlador: intente en unos segundos"));
    if (!receipts::ParseFamily(facts.family, &family))
        return respond(Error(503, "El controlador" +
                                      (facts.model.empty() ? "" : " " + facts.model) +
                                      " no es de ninguna familia conocida: no puede imprimir "
                                      "documentos (use /v1/jobs)"));
    receipts::Plan plan;
    receipts::Refusal refusal;
    if (!PlanDocument(job.format, family, req.body, &plan, &refusal)) {
        // A body that is no JSON at all is at fault as a whole, wherever it broke.
        if (!json::accept(req.body)) refusal.path.clear();
        return respond(DocumentRefusal(refusal));
    }
    job.lines = plan.Lines();
    job.family = receipts::FamilyModel(family);
    if (facts.lineFailing) return respond(Unavailable("No hay comunicacion con el controlador"));
    StoreAndReply(job, async, respond);
}

void JobEngine::ReadResult(StoredJob* end) {
    StoredJob job;
    std::string error;
    if (!store_.Find(end->id, &job, &error) || !job.Document()) return;
    receipts::Family family;
    receipts::Plan plan;
    receipts::Refusal refusal;
    if (!receipts::ParseFamily(job.family, &family) ||
        !PlanDocument(job.format, family, job.body, &plan, &refusal)) {
        // Planned when it was taken: only another program's store could hold such a job.
        LogMessage(1, "Trabajo %lld: no pude leer el resultado del documento (%s)",
                   static_cast<long long>(end->id), refusal.reason.c_str());
        return;
    }
    receipts::Execution run;
    int number = 0;
    for (size_t pos = 0; pos < end->answer.size();) {
        size_t crlf = end->answer.find("\r\n", pos);
        std::string record = end->answer.substr(pos, crlf == std::string::npos ? crlf : crlf - pos);
        pos = crlf == std::string::npos ? end->answer.size() : crlf + 2;
        receipts::Answer answer;
        if (!receipts::AnswerFromRecord(record, &answer)) break;
        ++number;
        answer.statusRequest =
            std::find(end->waited.begin(), end->waited.end(), number) != end->waited.end();
        run.answers.push_back(std::move(answer));
    }
    run.documentsClosed = end->documentsClosed;
    run.reason = end->reason;
    receipts::Result result = receipts::ReadAnswers(plan, run);
    end->result = receipts::ResultJson(result).dump();
    // The document's outcome is the job's: a cancel with nothing open to cancel did its work.
    end->state = result.ok ? "done" : "failed";
}

std::map<int64_t, std::string> JobEngine::LiveStates() {
    std::lock_guard<std::mutex> lock(shared_.mu);
    std::map<int64_t, std::string> states;
    for (const auto& [id, state] : shared_.live) states[id] = ShownState(id, state);
    return states;
}

json JobEngine::RecentJobs(int limit, std::string* error) {
    std::vector<StoredJob> jobs;
    if (!store_.Recent(limit, &jobs, error)) return nullptr;
    std::map<int64_t, std::string> live = LiveStates();
    std::string detected = parts_.status.Snapshot().family;
    json list = json::array();
    for (const StoredJob& job : jobs) {
        auto it = live.find(job.id);
        list.push_back(JobView(job, it != live.end() ? it->second : job.state, detected, true));
    }
    return {{"jobs", list}};
}

void JobEngine::ListJobs(const Request& req, const Respond& respond) {
    int limit = 0;
    if (!ParseLimit(req.query, &limit))
        return respond(Error(400, "limit no valido: de 1 a 100 trabajos"));
    std::string error;
    json list = RecentJobs(limit, &error);
    if (list.is_null()) return respond(StoreFailureReply(error));
    respond(Json(list));
}

void JobEngine::HandleRequest(const Request& req, Respond respond) {
    if (!token_.empty() && !Authorized(req, token_)) {
        // The path as it came, never decoded: what came from outside cannot start a line.
        LogMessage(0, "Pedido sin autorizacion desde %s: %s %s",
                   util::ShowControls(req.remoteAddr).c_str(),
                   util::ShowControls(req.method).c_str(), util::ShowControls(req.path).c_str());
        Reply reply = Error(401,
                            "Falta el token de acceso (Authorization: Bearer TOKEN; en un "
                            "navegador, cualquier usuario y el token como contraseña)");
        reply.headers.emplace_back("WWW-Authenticate", "Bearer");
        reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"spooler\"");
        return respond(reply);
    }
    if (req.method == "POST" && req.path == "/v1/jobs") return PostJob(req, respond);
    if (req.method == "POST" && req.path == "/v1/receipts")
        return PostDocument(req, respond, false);
    if (req.method == "POST" && req.path == "/v1/closings") return PostDocument(req, respond, true);
    if (req.method == "GET") {
        if (int64_t id = JobPath(req.path); id > 0) return GetJob(req, respond, id);
        if (req.path == "/v1/jobs") return ListJobs(req, respond);
        if (req.path == "/v1/openapi.json") {
            Reply description;
            description.contentType = "application/json";
            description.body = std::string(httpmode::ApiDescription());
            return respond(description);
        }
        if (req.path == "/v1/status") return respond(Json(StatusNow()));
        if (req.path == "/") {
            Reply page;
            page.contentType = "text/html; charset=utf-8";
            page.body = StatusPageNow();
            return respond(page);
        }
    }
    respond(Error(404, "No existe ese recurso"));
}

void JobEngine::ReleaseWaiters() {
    std::vector<Respond> waiting;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        shared_.stopping = true;
        for (auto& [id, respond] : shared_.waiters) waiting.push_back(std::move(respond));
        shared_.waiters.clear();
    }
    for (Respond& respond : waiting)
        respond(Unavailable("El spooler termina: el trabajo sigue guardado"));
}

void JobEngine::OpenJobs() {
    std::string error;
    switch (store_.Open(StoreFile, &error)) {
    case JobStore::Opened::Ok: break;
    case JobStore::Opened::Damaged:
        // Not a new store in its place: a key already answered would print again.
        LogMessage(1, "No pude abrir los trabajos: %s", error.c_str());
        SpoolerExit(11);
    case JobStore::Opened::Failed:
        LogMessage(1, "No pude abrir los trabajos: %s", error.c_str());
        SpoolerExit(3);
    }
    storeBroken_ = false;
    int pruned = store_.Prune(KeepDays);
    if (store_.Damaged()) StoreDamagedExit("al borrar trabajos viejos");
    if (pruned > 0) LogMessage(0, "%d trabajos de mas de %d dias borrados", pruned, KeepDays);
    // Jobs accepted before a restart and not yet run, in their order.
    std::vector<int64_t> queued = store_.Queued();
    if (store_.Damaged()) StoreDamagedExit("al leer los trabajos en cola");
    std::lock_guard<std::mutex> lock(shared_.mu);
    shared_.queue.assign(queued.begin(), queued.end());
    shared_.live.clear();
    shared_.waiters.clear();
    shared_.stopping = false;
    for (int64_t id : queued) shared_.live[id] = "queued";
}

json JobEngine::StatusNow() {
    size_t queue;
    {
        std::lock_guard<std::mutex> lock(shared_.mu);
        queue = shared_.live.size();
    }
    return StatusJson(parts_.status.Snapshot(), queue);
}

std::string JobEngine::StatusPageNow() {
    std::string error;
    json recent = RecentJobs(10, &error);
    return StatusPage(StatusNow(), recent.is_null() ? json::array() : recent["jobs"]);
}

}  // namespace httpmode

namespace {

// The engine and the server of this run, stopped at exit.
JobEngine* Engine = nullptr;
httpmode::Server* Server = nullptr;

void StopServer() {
    if (Engine != nullptr) Engine->ReleaseWaiters();
    if (Server != nullptr) Server->Stop();
}

}  // namespace

void RunHttpMode() {
    SpoolerMode = true;  // an unrecoverable answer ends the job's command, not the program
    std::string host, error, token;
    int port = 0;
    if (!ParseListen(HttpListen, &host, &port)) {
        printf("Direccion de escucha no valida: -H %s\n", HttpListen);
        PrintUsage("spooler");
    }
    if ((CertificateFile != nullptr || KeyFile != nullptr) && httpmode::TlsMissing != nullptr) {
        printf("%s\n", httpmode::TlsMissing);
        PrintUsage("spooler");
    }
    if (TokenFile != nullptr && !httpmode::ReadToken(TokenFile, &token, &error)) {
        LogMessage(1, "No pude leer el token de acceso: %s", error.c_str());
        SpoolerExit(10);
    }
    if (TokenFile == nullptr && !httpmode::IsLoopback(host)) {
        LogMessage(1, "Escuchar en %s exige un token de acceso (-k archivo)", host.c_str());
        SpoolerExit(10);
    }
    httpmode::ServerOptions options;
    if ((CertificateFile != nullptr || KeyFile != nullptr) &&
        !httpmode::ReadTlsFiles(CertificateFile, KeyFile, &options.certificatePem, &options.keyPem,
                                &error)) {
        LogMessage(1, "No pude preparar HTTPS: %s", error.c_str());
        SpoolerExit(10);
    }
    bool tls = !options.certificatePem.empty();
    if (!token.empty() && !tls && !httpmode::IsLoopback(host))
        LogMessage(1,
                   "Atencion: sin HTTPS el token de acceso viaja sin cifrar hasta %s (use -C "
                   "certificado -K clave)",
                   host.c_str());
    // Never destroyed: the server's threads use it until the exit hook stops them.
    Engine = new JobEngine(SpoolerParts::Current());
    JobEngine& engine = *Engine;
    engine.RequireToken(token);
    engine.OpenJobs();
    if (engine.wakeError() != 0) {
        LogMessage(1, "Modo HTTP: no se pudo preparar el aviso de trabajos nuevos: %s",
                   strerror(engine.wakeError()));
        SpoolerExit(3);
    }

    Server = new httpmode::Server;  // never destroyed: the exit hook stops it
    options.host = host;
    options.port = port;
    options.errorReply = [](int status, const std::string& reason) {
        return Error(status, reason);
    };
    options.log = [](const std::string& line) { LogMessage(0, "%s", line.c_str()); };
    options.quick = [](const Request& r) {
        return r.method == "GET" && (r.path == "/v1/status" || r.path == "/");
    };
    int bound = Server->Listen(
        options,
        [&engine](const Request& req, Respond respond) {
            engine.HandleRequest(req, std::move(respond));
        },
        &error);
    if (bound <= 0) {
        LogMessage(1, "No pude escuchar en %s:%d: %s", host.c_str(), port, error.c_str());
        SpoolerExit(9);
    }
    atexit(StopServer);
    Server->Start();
    LogMessage(1, "Escuchando en %s://%s:%d/", tls ? "https" : "http", host.c_str(), bound);

    int64_t resumed = engine.TakeUpJournal();
    if (resumed == 0) SpoolerParts::Current().journal.resume() = ResumePoint{};
    FirstUse();
    if (resumed != 0) engine.RunJob(resumed, true);
    Detect();

    for (;;) {
        if (engine.RunQueuedJob()) continue;
        // Idle: a device that goes away now is noticed within a second, not at the next job.
        CheckIdleDevice();
        engine.WaitForJobs();
    }
}
