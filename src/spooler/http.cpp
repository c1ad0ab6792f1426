// HTTP mode (-H): point-of-sale programs send jobs of command lines over HTTP and JSON.
//
// The server's threads only check a request, put its job durably in the store, queue it and wait;
// the program's own thread is the engine: it runs the queued jobs one at a time, in arrival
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

#include <httplib.h>

#include "fiscal/fiscal.h"
#include "spooler/http.h"
#include "spooler/spooler.h"
#include "util/os.h"

using httpmode::JobStore;
using httpmode::Refusal;
using httpmode::StoredJob;
using nlohmann::json;

namespace {

constexpr const char* StoreFile = "spooler-http.db";
constexpr size_t BodyLimit = 1 << 20;  // bytes of a request body
constexpr int KeepDays = 30;           // finished jobs are kept this long
constexpr int Workers = 32;            // connections served at once
constexpr int IdleSeconds = 5;         // a connection silent this long is closed
constexpr int RetryAfterSeconds = 5;

// ---- State shared by the server's threads and the engine, under Mu ----
std::mutex Mu;
std::condition_variable Finished;  // a job left Live, or the program ends
std::deque<int64_t> Queue;
std::map<int64_t, std::string> Live;  // jobs queued or under way -> their state
bool Stopping = false;
int WakePipe[2] = {-1, -1};  // the engine's wake-up: a job was queued

struct Facts {
    std::string family, model;
    long speed = 0;
    std::string condition;  // printer condition that lasts, or empty
    bool deviceGone = false;
    std::string lastError, lastErrorTime;
} Status;

JobStore Store;
std::string Token;  // empty: no token asked
httplib::Server* Server = nullptr;
std::thread ServerThread;
int64_t CurrentJob = 0;  // the engine's job (engine thread only)

std::string Now() {
    char text[32];
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// ---- Replies ----

void Error(httplib::Response& res, int status, const std::string& reason, int line = 0) {
    json error = {{"status", status}, {"reason", reason}};
    error["line"] = line > 0 ? json(line) : json(nullptr);
    res.status = status;
    res.set_content(json({{"error", error}}).dump(), "application/json");
}

void Error(httplib::Response& res, const Refusal& r) {
    Error(res, r.status, r.reason, r.line);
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
void Answer(httplib::Response& res, const StoredJob& job) {
    res.set_header("Location", "/v1/jobs/" + std::to_string(job.id));
    if (job.state == "failed") {
        Error(res, 500, "Trabajo " + std::to_string(job.id) + ": " + job.reason);
        return;
    }
    res.status = 200;
    if (job.format == "text")
        res.set_content(job.answer, "text/plain");
    else
        res.set_content(JobView(job, "done").dump(), "application/json");
}

// ---- The engine's view of a job ----

void SetLiveState(const char* state) {
    std::lock_guard<std::mutex> lock(Mu);
    auto it = Live.find(CurrentJob);
    if (it != Live.end()) it->second = state;
}

void OnJournalStep(char step) {
    if (step == 'E') {
        SetLiveState("sending");
        std::lock_guard<std::mutex> lock(Mu);
        Status.condition.clear();
    } else if (step == 'W') {
        SetLiveState("waiting for the printer");
        unsigned printer = 0;
        for (char c : std::string(PrinterBits)) printer = printer << 1 | (c == '1' ? 1u : 0u);
        auto messages = httpmode::PrinterStatusMessages(printer);
        std::lock_guard<std::mutex> lock(Mu);
        Status.condition = messages.empty() ? "" : messages.front();
        for (size_t i = 1; i < messages.size(); ++i) Status.condition += ", " + messages[i];
    }
}

void OnCommState(bool failing, const char* why) {
    std::lock_guard<std::mutex> lock(Mu);
    Status.deviceGone = failing;
    if (failing) {
        Status.lastError = why != nullptr ? why : "Error de comunicaciones con la impresora";
        Status.lastErrorTime = Now();
    }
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
    std::lock_guard<std::mutex> lock(Mu);
    Live.erase(id);
    Status.condition.clear();
    Finished.notify_all();
}

// Runs a job's command lines; resuming: taken up where the journal says, after a restart.
void RunJob(int64_t id, bool resuming) {
    StoredJob job;
    if (!Store.Find(id, &job)) {
        LogMessage(1, "El trabajo %lld no esta en %s: no se envia", static_cast<long long>(id),
                   StoreFile);
        JournalClear();
        std::lock_guard<std::mutex> lock(Mu);
        Live.erase(id);
        Finished.notify_all();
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
    std::lock_guard<std::mutex> lock(Mu);
    Status.family = family;
    Status.model = model;
    Status.speed = RequestedBaud != -1 ? RequestedBaud : 9600;
}

json StatusJson() {
    std::lock_guard<std::mutex> lock(Mu);
    json s = {
        {"port", PortArgument},
        {"family", Status.family.empty() ? json(nullptr) : json(Status.family)},
        {"model", Status.model.empty() ? json(nullptr) : json(Status.model)},
        {"speed", Status.speed},
        {"queue", Live.size()},
        {"device", Status.deviceGone ? "gone" : "ok"},
        {"printerCondition", Status.condition.empty() ? json(nullptr) : json(Status.condition)}};
    s["lastError"] = Status.lastError.empty()
                         ? json(nullptr)
                         : json({{"time", Status.lastErrorTime}, {"text", Status.lastError}});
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

// Waits until the job has left Live (finished); false when the program ends first.
bool WaitFinished(int64_t id) {
    std::unique_lock<std::mutex> lock(Mu);
    Finished.wait(lock, [&] { return Stopping || Live.count(id) == 0; });
    return Live.count(id) == 0;
}

void PostJob(const httplib::Request& req, httplib::Response& res) {
    std::string type = req.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    StoredJob job;
    Refusal refusal;
    if (type == "text/plain")
        job.format = "text";
    else if (type == "application/json")
        job.format = "json";
    else
        return Error(res, 415, "Tipo de contenido no aceptado: use text/plain o application/json");
    bool ok = job.format == "text" ? httpmode::ParseTextJob(req.body, &job.lines, &refusal)
                                   : httpmode::ParseJsonJob(req.body, &job.lines, &refusal);
    if (!ok) return Error(res, refusal);
    job.key = req.get_header_value("Idempotency-Key");
    if (req.has_header("Idempotency-Key") && !ValidKey(job.key))
        return Error(res, 400, "Idempotency-Key no valida: de 1 a 200 caracteres ASCII visibles");
    if (!job.key.empty()) job.body = req.body;
    bool async = req.get_header_value("Prefer").find("respond-async") != std::string::npos;

    int64_t id;
    {
        std::lock_guard<std::mutex> lock(Mu);
        StoredJob earlier;
        if (!job.key.empty() && Store.FindKey(job.key, &earlier)) {
            if (earlier.body != job.body || earlier.format != job.format)
                return Error(res, 409, "La Idempotency-Key " + job.key + " ya nombra otro trabajo");
            id = earlier.id;
        } else {
            if (Status.deviceGone) {
                res.set_header("Retry-After", std::to_string(RetryAfterSeconds));
                return Error(res, 503, "No hay comunicacion con el controlador");
            }
            std::string error;
            id = Store.Insert(job, &error);
            if (id < 0) {
                LogMessage(1, "No pude guardar un trabajo en %s: %s", StoreFile, error.c_str());
                res.set_header("Retry-After", std::to_string(RetryAfterSeconds));
                return Error(res, 503, std::string("No pude guardar el trabajo: ") + error);
            }
            Queue.push_back(id);
            Live[id] = "queued";
            char byte = 1;
            if (write(WakePipe[1], &byte, 1) < 0) {
            }
        }
    }
    res.set_header("Location", "/v1/jobs/" + std::to_string(id));
    if (async) {
        std::string state;
        {
            std::lock_guard<std::mutex> lock(Mu);
            auto it = Live.find(id);
            state = it != Live.end() ? it->second : "";
        }
        StoredJob stored;
        if (state.empty() && Store.Find(id, &stored)) return Answer(res, stored);
        res.status = 202;
        res.set_content(json({{"id", id}, {"state", state}}).dump(), "application/json");
        return;
    }
    if (!WaitFinished(id)) {
        res.set_header("Retry-After", std::to_string(RetryAfterSeconds));
        return Error(res, 503,
                     "El spooler termina: el trabajo " + std::to_string(id) + " sigue guardado");
    }
    StoredJob stored;
    if (!Store.Find(id, &stored))
        return Error(res, 500, "Trabajo " + std::to_string(id) + " perdido");
    Answer(res, stored);
}

void GetJob(const httplib::Request& req, httplib::Response& res) {
    int64_t id = atoll(req.matches[1].str().c_str());
    std::string state;
    {
        std::lock_guard<std::mutex> lock(Mu);
        auto it = Live.find(id);
        if (it != Live.end()) state = it->second;
    }
    StoredJob job;
    if (!Store.Find(id, &job)) return Error(res, 404, "No hay un trabajo " + req.matches[1].str());
    if (state.empty()) state = job.state;
    res.set_content(JobView(job, state).dump(), "application/json");
}

void StopServer() {
    {
        std::lock_guard<std::mutex> lock(Mu);
        Stopping = true;
        Finished.notify_all();
    }
    if (Server != nullptr) Server->stop();
    if (ServerThread.joinable()) ServerThread.join();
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

    Server = new httplib::Server;  // never destroyed: the exit hook stops it
    Server->new_task_queue = [] { return new httplib::ThreadPool(Workers); };
    // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which would let a second
    // spooler share the port and take half of the requests.
    Server->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Server->set_payload_max_length(BodyLimit);
    Server->set_keep_alive_max_count(100);
    Server->set_keep_alive_timeout(IdleSeconds);
    Server->set_read_timeout(IdleSeconds, 0);
    Server->set_write_timeout(IdleSeconds, 0);
    Server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (Token.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string given = req.get_header_value("Authorization");
        if (given.compare(0, 7, "Bearer ") == 0 && httpmode::SameToken(given.substr(7), Token))
            return httplib::Server::HandlerResponse::Unhandled;
        LogMessage(0, "Pedido sin autorizacion desde %s: %s %s", req.remote_addr.c_str(),
                   req.method.c_str(), req.path.c_str());
        res.set_header("WWW-Authenticate", "Bearer");
        Error(res, 401, "Falta el token de acceso (Authorization: Bearer ...)");
        return httplib::Server::HandlerResponse::Handled;
    });
    Server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        int status = res.status;
        if (status == 413)
            Error(res, 413, "El pedido supera " + std::to_string(BodyLimit) + " bytes");
        else if (status == 404)
            Error(res, 404, "No existe ese recurso");
        else
            Error(res, status, "Pedido no aceptado");
        res.status = status;
    });
    Server->Post("/v1/jobs", PostJob);
    Server->Get(R"(/v1/jobs/(\d+))", GetJob);
    Server->Get("/v1/status", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusJson().dump(), "application/json");
    });
    Server->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusPage(), "text/html; charset=utf-8");
    });

    int bound =
        port == 0 ? Server->bind_to_any_port(host) : (Server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        LogMessage(1, "No pude escuchar en %s:%d: %s", host.c_str(), port, strerror(errno));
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
    ServerThread = os::StartWorker([] { Server->listen_after_bind(); });
    LogMessage(1, "Escuchando en http://%s:%d/", host.c_str(), bound);

    JournalHook = OnJournalStep;
    CommStateHook = OnCommState;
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
