// HTTP mode (-H): point-of-sale programs send jobs of command lines over HTTP and JSON.
//
// The server only checks a request, puts its job durably in the store and queues it; a
// synchronous request's reply waits, without holding a thread, until the job ends. The program's
// own thread is the engine: it runs the queued jobs one at a time, in arrival
// order, through the same command execution, records, log and journal as the other modes. A job
// is journaled like a command file ("TmpAns.Ans" holds its records), so a job in flight when the
// spooler was stopped is finished on restart without sending any command twice.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fiscal/fiscal.h"
#include "spooler/http.h"
#include "spooler/http_access.h"
#include "spooler/http_server.h"
#include "spooler/spooler.h"
#include "spooler/status.h"
#include "util/escape.h"
#include "util/os.h"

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

// ---- State shared by the server and the engine, under Mu ----
std::mutex Mu;
std::deque<int64_t> Queue;
std::map<int64_t, std::string> Live;              // jobs queued or under way -> their state
std::multimap<int64_t, Respond> Waiters;          // synchronous requests waiting for their job
bool Stopping = false;
int WakePipe[2] = {-1, -1};  // the engine's wake-up: a job was queued

JobStore Store;
std::string Token;  // empty: no token asked
httpmode::Server* Server = nullptr;
int64_t CurrentJob = 0;  // the engine's job (engine thread only)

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

json JobView(const StoredJob& job, const std::string& state) {
    json view = {{"id", job.id}, {"state", state}};
    if (!job.key.empty()) view["key"] = job.key;
    if (state == "done") {
        view["answer"] = httpmode::AnswerJson(job.lines, job.answer, KeepCommandCode);
        view["text"] = httpmode::Utf8Of(job.answer);
    } else if (state == "failed") {
        view["reason"] = job.reason;
    }
    return view;
}

// The answer of a finished job in the form of its body: the answer file's bytes, or JSON.
Reply Answer(const StoredJob& job) {
    Reply reply;
    if (job.state == "failed") {
        reply = Error(500, "Trabajo " + std::to_string(job.id) + ": " + job.reason);
    } else if (job.format == "text") {
        reply.contentType = "text/plain";
        reply.body = job.answer;
    } else {
        reply = Json(JobView(job, "done"));
    }
    reply.Set("Location", "/v1/jobs/" + std::to_string(job.id));
    return reply;
}

// ---- The engine's view of a job ----

void SetLiveState(const char* state) {
    std::lock_guard<std::mutex> lock(Mu);
    auto it = Live.find(CurrentJob);
    if (it != Live.end()) it->second = state;
}

void OnJournalStep(char step) {
    if (step == 'E') SetLiveState("sending");
    if (step == 'W') SetLiveState("waiting for the printer");
}

std::string ReadAnswerFile() {
    std::string text;
    FILE* f = fopen(TmpAnswerFile, "rb");
    if (f == nullptr) return text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

// Takes the job out of Live and answers the requests that wait for it.
void Release(int64_t id) {
    std::vector<Respond> waiting;
    {
        std::lock_guard<std::mutex> lock(Mu);
        Live.erase(id);
        auto range = Waiters.equal_range(id);
        for (auto it = range.first; it != range.second; ++it) waiting.push_back(std::move(it->second));
        Waiters.erase(range.first, range.second);
    }
    if (waiting.empty()) return;
    StoredJob stored;
    Reply reply = Store.Find(id, &stored) ? Answer(stored)
                                          : Error(500, "Trabajo " + std::to_string(id) + " perdido");
    for (Respond& respond : waiting) respond(reply);
}

// A job's end: its answer durable in the store, then the journal cleared, then the waiters told.
void EndJob(int64_t id, const std::string& state, const std::string& answer,
            const std::string& reason) {
    std::string error;
    if (!Store.Finish(id, state, answer, reason, &error)) {
        LogMessage(1, "No pude guardar la respuesta del trabajo %lld en %s: %s",
                   static_cast<long long>(id), StoreFile, error.c_str());
        SpoolerExit(3);  // the journal keeps the answer for the restart
    }
    JournalClear();
    LogMessage(0, "Trabajo %lld terminado", static_cast<long long>(id));
    Release(id);
}

// Runs a job's command lines; resuming: taken up where the journal says, after a restart.
void RunJob(int64_t id, bool resuming) {
    StoredJob job;
    if (!Store.Find(id, &job)) {
        LogMessage(1, "El trabajo %lld no esta en %s: no se envia", static_cast<long long>(id),
                   StoreFile);
        JournalClear();
        Release(id);
        return;
    }
    CurrentJob = id;
    AnswerFile = "trabajo " + std::to_string(id);
    SetLiveState("sending");
    if (!resuming) {
        ResetTmpAnswer();
        JournalBegin('h', "-", std::to_string(id), "-");
    }
    LogMessage(0, "Enviando trabajo %lld (%zu comandos)", static_cast<long long>(id),
               job.lines.size());
    int skip = Resume.skipRecords;
    for (size_t i = 0; i < job.lines.size(); ++i) {
        if (static_cast<int>(i) < skip) continue;  // answered before a restart
        std::vector<char> line(job.lines[i].begin(), job.lines[i].end());
        line.push_back('\0');
        ExecuteCommand(line.data());
    }
    Resume = ResumePoint{};
    JournalAnswered();
    EndJob(id, "done", ReadAnswerFile(), "");
    CurrentJob = 0;
}

// The journal of an earlier run: a job it left in flight is finished first.
int64_t TakeUpJournal() {
    JournalState state;
    if (!JournalLoad(&state)) return 0;
    RefuseIfOtherModesWork(state, 'h');
    if (state.mode != 'h') {
        JournalClear();
        return 0;
    }
    int64_t id = atoll(state.cameAs.c_str());
    StoredJob job;
    if (!Store.Find(id, &job) || job.state != "queued") {  // its answer was stored already
        JournalClear();
        return 0;
    }
    if (state.answered) {
        EndJob(id, "done", ReadAnswerFile(), "");
        return 0;
    }
    PlanResume(state, CountAnswerRecords());
    LogMessage(1, "Se retoma el trabajo %lld despues de %d respuestas", static_cast<long long>(id),
               Resume.skipRecords);
    return id;
}

// Family and model, asked once the port is open (the same questions as the tester's detection).
void Detect() {
    char answer[500];
    SendUntilAnswered(PortHandle, "*", answer);
    int fields = 0;
    for (const char* p = answer; *p; ++p) fields += *p == '\x1c';
    const char query[] = {0x7F, '\0'};
    uint16_t fiscal = 0, printer = 0;
    std::string family, model;
    if (MandaPaqueteFiscal(PortHandle, query, &fiscal, &printer, answer) >= 0) {
        if (fiscal & 0x0008) {
            family = fields + 1 == 3 ? "829" : "MX7/830";
        } else {
            model = httpmode::Utf8Of(strlen(answer) >= 10 ? answer + 10 : "");
            model = model.substr(0, model.find('\x1c'));
            family = model.find("QTR/LK-50V") != std::string::npos   ? "QTR/LK-50V"
                     : model.find("QTR/N-740V") != std::string::npos ? "QTR/N-740V"
                                                                     : "";
        }
    }
    status::SetController(family, model, RequestedBaud != -1 ? RequestedBaud : 9600);
}

json StatusJson() {
    status::Facts f = status::Snapshot();
    size_t queue;
    {
        std::lock_guard<std::mutex> lock(Mu);
        queue = Live.size();
    }
    json s = {{"port", PortArgument},
              {"family", f.family.empty() ? json(nullptr) : json(f.family)},
              {"model", f.model.empty() ? json(nullptr) : json(f.model)},
              {"speed", f.speed},
              {"queue", queue},
              {"device", f.lineFailing ? "gone" : "ok"},
              {"printerCondition", f.condition.empty() ? json(nullptr) : json(f.condition)}};
    s["lastError"] = f.lastError.empty()
                         ? json(nullptr)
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

std::string StatusPage() {
    json s = StatusJson();
    auto text = [](const json& v) {
        return v.is_null() ? std::string("-") : v.is_string() ? v.get<std::string>() : v.dump();
    };
    std::string rows;
    auto row = [&](const char* name, const std::string& value) {
        rows += "<tr><th>" + std::string(name) + "</th><td>" + Html(value) + "</td></tr>\n";
    };
    row("Puerto", text(s["port"]));
    row("Familia", text(s["family"]));
    row("Modelo", text(s["model"]));
    row("Velocidad", text(s["speed"]));
    row("Trabajos en cola", text(s["queue"]));
    row("Dispositivo", text(s["device"]));
    row("Condicion del impresor", text(s["printerCondition"]));
    row("Ultimo error", s["lastError"].is_null()
                            ? "-"
                            : text(s["lastError"]["time"]) + " " + text(s["lastError"]["text"]));
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
           "content=\"5\">"
           "<title>spooler</title></head><body><h1>spooler</h1>\n<table id=\"status\">\n" +
           rows + "</table></body></html>\n";
}

// ---- Requests ----

bool ValidKey(const std::string& key) {
    if (key.empty() || key.size() > 200) return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

void PostJob(const Request& req, const Respond& respond) {
    std::string type = req.Header("Content-Type");
    type = type.substr(0, type.find(';'));
    StoredJob job;
    Refusal refusal;
    if (type == "text/plain")
        job.format = "text";
    else if (type == "application/json")
        job.format = "json";
    else
        return respond(
            Error(415, "Tipo de contenido no aceptado: use text/plain o application/json"));
    bool ok = job.format == "text" ? httpmode::ParseTextJob(req.body, &job.lines, &refusal)
                                   : httpmode::ParseJsonJob(req.body, &job.lines, &refusal);
    if (!ok) return respond(Error(refusal));
    job.key = req.Header("Idempotency-Key");
    if (req.Has("Idempotency-Key") && !ValidKey(job.key))
        return respond(
            Error(400, "Idempotency-Key no valida: de 1 a 200 caracteres ASCII visibles"));
    if (!job.key.empty()) job.body = req.body;
    bool async = req.Header("Prefer").find("respond-async") != std::string::npos;

    std::string location;
    std::unique_lock<std::mutex> lock(Mu);
    StoredJob earlier;
    int64_t id;
    if (!job.key.empty() && Store.FindKey(job.key, &earlier)) {
        if (earlier.body != job.body || earlier.format != job.format)
            return respond(Error(409, "La Idempotency-Key " + job.key + " ya nombra otro trabajo"));
        id = earlier.id;
    } else {
        if (status::Snapshot().lineFailing)
            return respond(Unavailable("No hay comunicacion con el controlador"));
        std::string error;
        id = Store.Insert(job, &error);
        if (id < 0) {
            LogMessage(1, "No pude guardar un trabajo en %s: %s", StoreFile, error.c_str());
            return respond(Unavailable(std::string("No pude guardar el trabajo: ") + error));
        }
        Queue.push_back(id);
        Live[id] = "queued";
        char byte = 1;
        if (write(WakePipe[1], &byte, 1) < 0) {
        }
    }
    location = "/v1/jobs/" + std::to_string(id);
    auto live = Live.find(id);
    if (live == Live.end()) {  // finished: its stored answer
        lock.unlock();
        StoredJob stored;
        if (!Store.Find(id, &stored))
            return respond(Error(500, "Trabajo " + std::to_string(id) + " perdido"));
        return respond(Answer(stored));
    }
    if (async) {
        Reply reply = Json({{"id", id}, {"state", live->second}}, 202);
        lock.unlock();
        reply.Set("Location", location);
        return respond(reply);
    }
    if (Stopping) {
        lock.unlock();
        return respond(Unavailable("El spooler termina: el trabajo " + std::to_string(id) +
                                   " sigue guardado"));
    }
    Waiters.emplace(id, respond);  // answered when the job ends
}

void GetJob(const Request& req, const Respond& respond, int64_t id) {
    std::string state;
    {
        std::lock_guard<std::mutex> lock(Mu);
        auto it = Live.find(id);
        if (it != Live.end()) state = it->second;
    }
    StoredJob job;
    if (!Store.Find(id, &job))
        return respond(Error(404, "No hay un trabajo " + req.path.substr(strlen("/v1/jobs/"))));
    if (state.empty()) state = job.state;
    respond(Json(JobView(job, state)));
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

void Handle(const Request& req, Respond respond) {
    if (!Token.empty() && !httpmode::Authorized(req, Token)) {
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
    if (req.method == "GET") {
        if (int64_t id = JobPath(req.path); id > 0) return GetJob(req, respond, id);
        if (req.path == "/v1/status") return respond(Json(StatusJson()));
        if (req.path == "/") {
            Reply page;
            page.contentType = "text/html; charset=utf-8";
            page.body = StatusPage();
            return respond(page);
        }
    }
    respond(Error(404, "No existe ese recurso"));
}

void StopServer() {
    std::vector<Respond> waiting;
    {
        std::lock_guard<std::mutex> lock(Mu);
        Stopping = true;
        for (auto& [id, respond] : Waiters) waiting.push_back(std::move(respond));
        Waiters.clear();
    }
    for (Respond& respond : waiting)
        respond(Unavailable("El spooler termina: el trabajo sigue guardado"));
    if (Server != nullptr) Server->Stop();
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

void RunHttpMode() {
    SpoolerMode = true;  // an unrecoverable answer ends the job's command, not the program
    std::string host, error;
    int port = 0;
    if (!ParseListen(HttpListen, &host, &port)) {
        printf("Direccion de escucha no valida: -H %s\n", HttpListen);
        PrintUsage("spooler");
    }
    if (TokenFile != nullptr && !httpmode::ReadToken(TokenFile, &Token, &error)) {
        LogMessage(1, "No pude leer el token de acceso: %s", error.c_str());
        SpoolerExit(10);
    }
    if (TokenFile == nullptr && !httpmode::IsLoopback(host)) {
        LogMessage(1, "Escuchar en %s exige un token de acceso (-k archivo)", host.c_str());
        SpoolerExit(10);
    }
    httpmode::ServerOptions options;
    if ((CertificateFile != nullptr || KeyFile != nullptr) &&
        !httpmode::ReadTlsFiles(CertificateFile, KeyFile, &options.certificatePem,
                                &options.keyPem, &error)) {
        LogMessage(1, "No pude preparar HTTPS: %s", error.c_str());
        SpoolerExit(10);
    }
    bool tls = !options.certificatePem.empty();
    if (!Token.empty() && !tls && !httpmode::IsLoopback(host))
        LogMessage(1,
                   "Atencion: sin HTTPS el token de acceso viaja sin cifrar hasta %s (use -C "
                   "certificado -K clave)",
                   host.c_str());
    if (!Store.Open(StoreFile, &error)) {
        LogMessage(1, "No pude abrir los trabajos: %s", error.c_str());
        SpoolerExit(3);
    }
    int pruned = Store.Prune(KeepDays);
    if (pruned > 0) LogMessage(0, "%d trabajos de mas de %d dias borrados", pruned, KeepDays);
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogMessage(1, "pipe: %s", strerror(errno));
        SpoolerExit(3);
    }

    Server = new httpmode::Server;  // never destroyed: the exit hook stops it
    options.host = host;
    options.port = port;
    options.errorReply = [](int status, const std::string& reason) { return Error(status, reason); };
    options.log = [](const std::string& line) { LogMessage(0, "%s", line.c_str()); };
    options.quick = [](const Request& r) {
        return r.method == "GET" && (r.path == "/v1/status" || r.path == "/");
    };
    int bound = Server->Listen(options, Handle, &error);
    if (bound <= 0) {
        LogMessage(1, "No pude escuchar en %s:%d: %s", host.c_str(), port, error.c_str());
        SpoolerExit(9);
    }
    {
        // Jobs accepted before a restart and not yet run, in their order.
        std::lock_guard<std::mutex> lock(Mu);
        for (int64_t id : Store.Queued()) {
            Queue.push_back(id);
            Live[id] = "queued";
        }
    }
    atexit(StopServer);
    Server->Start();
    LogMessage(1, "Escuchando en %s://%s:%d/", tls ? "https" : "http", host.c_str(), bound);

    JournalHook = OnJournalStep;
    int64_t resumed = TakeUpJournal();
    if (resumed == 0) Resume = ResumePoint{};
    FirstUse();
    if (resumed != 0) {
        {
            std::lock_guard<std::mutex> lock(Mu);
            Queue.erase(std::remove(Queue.begin(), Queue.end(), resumed), Queue.end());
        }
        RunJob(resumed, true);
    }
    Detect();

    for (;;) {
        int64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(Mu);
            if (!Queue.empty()) {
                id = Queue.front();
                Queue.pop_front();
            }
        }
        if (id != 0) {
            RunJob(id, false);
            continue;
        }
        // Idle: a device that goes away now is noticed within a second, not at the next job.
        CheckIdleDevice();
        os::WaitReadable(&WakePipe[0], 1, 1000);
        char buf[64];
        while (read(WakePipe[0], buf, sizeof buf) > 0) {
        }
    }
}
