// HTTP mode's transport under clients that mean harm or are merely slow, end to end: raw
// connections from several loopback addresses (127.0.0.x each count apart) against the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "http_fixture.h"
#include "support/raw_http.h"

using nlohmann::json;

namespace {

// Sends one byte a second to each of a set of connections (a header that never ends) while it
// lives. Only its thread writes to them meanwhile; the test only reads.
class Trickler {
public:
    explicit Trickler(const std::vector<std::unique_ptr<Raw>>* to)
        : thread_([this, to] {
              std::unique_lock<std::mutex> lock(mu_);
              while (!done_) {
                  for (const auto& c : *to) c->Send("a");
                  cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; });
              }
          }) {}
    ~Trickler() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

class HttpLimits : public HttpRun {
protected:
    // The spooler started and its controller known (the server listens before it asks).
    void StartReady(std::vector<std::string> extra = {}, httplib::Headers headers = {}) {
        StartEmulator();
        ASSERT_NE(StartSpooler(extra), 0) << child_.output;
        ASSERT_TRUE(WaitForFamily(nullptr, headers)) << "the controller was not detected";
    }
    size_t JobsStarted() {
        size_t n = 0;
        for (auto& m : LogMessages(dir_ + "/spooler.log"))
            n += m.rfind("Enviando trabajo ", 0) == 0;
        return n;
    }
};

// Clients that send their headers a byte a second keep no one else waiting, and each is cut off
// with 408 once its request has taken longer than the deadline, although no byte came late.
TEST_F(HttpLimits, SlowClientsHoldNobodyUpAndAreCutOffAtTheDeadline) {
    StartReady();
    constexpr int Slow = 40;  // more than a pool of threads of one connection each would have
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < Slow; ++i) {
        slow.push_back(std::make_unique<Raw>());
        ASSERT_TRUE(slow.back()->Connect(Address(2 + i % 3), port_));
        ASSERT_TRUE(slow.back()->Send("GET /v1/status HTTP/1.1\r\nX-Slow: "));
    }
    Trickler trickler(&slow);
    auto normal = Get("/v1/status");
    bool allStillOpen = true;
    for (auto& c : slow) allStillOpen = allStillOpen && c->Silent();
    ASSERT_TRUE(normal) << "a normal request went unanswered behind slow clients";
    EXPECT_EQ(normal->status, 200);
    EXPECT_TRUE(allStillOpen) << "the slow clients were cut off before the normal one was served";

    int cut = 0;
    Deadline deadline(60000);
    for (auto& c : slow) {
        RawReply r;
        if (c->Read(&r, deadline.LeftMs()) && r.status == 408 && r.ErrorStatus() == 408) ++cut;
    }
    EXPECT_EQ(cut, Slow);
    EXPECT_NE(ReadFile(dir_ + "/spooler.log").find("408 El pedido no llego completo"),
              std::string::npos);
}

TEST_F(HttpLimits, OneAddressHoldsAtMost16ConnectionsAndOthersAreServed) {
    StartReady();
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<Raw>());
        ASSERT_TRUE(held.back()->Connect(Address(5), port_));
        ASSERT_TRUE(held.back()->Send("GET /v1/status HTTP/1.1\r\n"));  // and no more
    }
    Raw seventeenth;
    ASSERT_TRUE(seventeenth.Connect(Address(5), port_));
    seventeenth.Send(StatusRequest());
    EXPECT_TRUE(seventeenth.ClosedUnanswered(20000));

    Raw other;
    ASSERT_TRUE(other.Connect(Address(6), port_));
    ASSERT_TRUE(other.Send(StatusRequest()));
    RawReply r;
    ASSERT_TRUE(other.Read(&r, 20000));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(ReadFile(dir_ + "/spooler.log").find("Demasiadas conexiones desde 127.0.0.5"),
              std::string::npos);

    // One of the sixteen goes: the address may connect again (once the server has seen it go).
    held.front()->Close();
    EXPECT_TRUE(WaitUntil(
        [&] {
            Raw again;
            if (!again.Connect(Address(5), port_)) {
                ADD_FAILURE() << "no connection from " << Address(5);
                return true;
            }
            again.Send(StatusRequest());
            return again.Read(&r, kEventMs) && r.status == 200;
        },
        kEventMs, Address(5) + " served again", WakeOn::Interval(50)));
}

// On an address of both families, an IPv4 client comes as an IPv4-mapped IPv6 address: it is
// counted, logged and handed on as its IPv4 address.
TEST_F(HttpLimits, AnIpv4MappedAddressCountsAsItsIpv4Address) {
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 here";
    close(probe);
    StartEmulator();
    WriteFile(dir_ + "/token", "t0k3n\n");
    chmod((dir_ + "/token").c_str(), 0600);
    child_ = Child();
    ASSERT_TRUE(child_.Start(SPOOLER_PROGRAM,
                             {"-p", runner_.SlavePath(), "-H", "[::]:0", "-k", "token"}, dir_));
    ASSERT_TRUE(child_.WaitOutput("Escuchando en http://", 20000)) << child_.output;
    ASSERT_TRUE(child_.WaitOutput("/\n", 5000));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(child_.output, m, std::regex(":(\\d+)/\n")));
    port_ = std::stoi(m[1]);

    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<Raw>());
        ASSERT_TRUE(held.back()->Connect(Address(5), port_));
        ASSERT_TRUE(held.back()->Send("GET /v1/status HTTP/1.1\r\n"));
    }
    Raw seventeenth;
    ASSERT_TRUE(seventeenth.Connect(Address(5), port_));
    seventeenth.Send(StatusRequest());
    EXPECT_TRUE(seventeenth.ClosedUnanswered(20000));
    Raw other;
    ASSERT_TRUE(other.Connect(Address(6), port_));
    ASSERT_TRUE(other.Send(StatusRequest()));
    RawReply r;
    ASSERT_TRUE(other.Read(&r, 20000));
    EXPECT_EQ(r.status, 401);
    std::string log = ReadFile(dir_ + "/spooler.log");
    EXPECT_NE(log.find("Demasiadas conexiones desde 127.0.0.5 "), std::string::npos) << log;
    EXPECT_NE(log.find("Pedido sin autorizacion desde 127.0.0.6: GET /v1/status"),
              std::string::npos)
        << log;
}

// A body is held to 1 MiB however it is framed: sent in chunks, the part past the limit is
// refused with 413 and no line of it is run.
TEST_F(HttpLimits, ChunkedBodiesAreHeldToTheLimit) {
    StartReady();
    // A body of status requests, in chunks of at most 3 KiB.
    auto chunked = [](size_t lines) {
        std::string out;
        for (size_t sent = 0; sent < lines; sent += 1024) {
            size_t n = std::min<size_t>(1024, lines - sent);
            char size[16];
            snprintf(size, sizeof size, "%zx", 3 * n);
            out += std::string(size) + "\r\n";
            for (size_t i = 0; i < n; ++i) out += "*\r\n";
            out += "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* what;
        size_t lines;
        int status;
        size_t jobsRun;  // after this case
    } cases[] = {
        {"a small job in chunks", 2, 200, 1},
        {"2 MiB in chunks", (2 << 20) / 3, 413, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw client;
        ASSERT_TRUE(client.Connect(Address(1), port_));
        std::string request =
            "POST /v1/jobs HTTP/1.1\r\nHost: spooler\r\nContent-Type: text/plain\r\n"
            "Transfer-Encoding: chunked\r\n\r\n" +
            chunked(c.lines);
        // Sent meanwhile: the reply may come before the last byte has gone.
        std::thread sender([&] { client.Send(request); });
        RawReply r;
        bool answered = client.Read(&r, 60000);
        sender.join();
        ASSERT_TRUE(answered);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.ErrorStatus(), c.status) << r.body;
        }
        EXPECT_EQ(JobsStarted(), c.jobsRun);
    }
    auto status = Get("/v1/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(status->body)["queue"], 0) << status->body;
}

TEST_F(HttpLimits, OversizedHeadersAndAmbiguousFramingAreRefused) {
    StartReady();
    auto headers = [](size_t bytes) {
        std::string out;
        for (int i = 0; out.size() < bytes; ++i)
            out += "X-Small-" + std::to_string(i) + ": 12345678\r\n";
        return out;
    };
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"7 KiB of headers", "GET /v1/status HTTP/1.1\r\n" + headers(7 << 10) + "\r\n", 200},
        {"16 KiB of small headers", "GET /v1/status HTTP/1.1\r\n" + headers(16 << 10) + "\r\n",
         431},
        {"two different Content-Length", PostRequest("*\r\n", "Content-Length: 30\r\n"), 400},
        {"Content-Length beside chunked", PostRequest("*\r\n", "Transfer-Encoding: chunked\r\n"),
         400},
        {"a coding other than chunked",
         "POST /v1/jobs HTTP/1.1\r\nContent-Type: text/plain\r\nTransfer-Encoding: gzip\r\n\r\n",
         501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw client;
        ASSERT_TRUE(client.Connect(Address(1), port_));
        ASSERT_TRUE(client.Send(c.request));
        RawReply r;
        ASSERT_TRUE(client.Read(&r, 20000));
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.ErrorStatus(), c.status) << r.body;
        }
    }
    EXPECT_EQ(JobsStarted(), 0u);
}

// Synchronous posts waiting through a long paper-out, more of them than a pool of threads of
// one connection each would have: the status and a new job are still answered, and each post
// gets its answer once the paper is back. A request with the spooler no longer counts against
// its address, so one address has 32 waiting and is still served.
TEST_F(HttpLimits, WaitingPostsLeaveTheStatusAndNewJobsAnswered) {
    StartReady();
    runner_.emulator()->SetPrinterConditions(sim::kPrinterPaperOut);
    const struct {
        int address;
        int posts;
    } rounds[] = {{7, 16}, {7, 16}, {8, 8}};
    std::vector<std::unique_ptr<Raw>> posts;
    json facts;
    for (const auto& round : rounds) {
        for (int i = 0; i < round.posts; ++i) {
            posts.push_back(std::make_unique<Raw>());
            ASSERT_TRUE(posts.back()->Connect(Address(round.address), port_));
            ASSERT_TRUE(posts.back()->Send(PostRequest("*\r\n")));
        }
        ASSERT_TRUE(WaitForStatus([&](const json& f) { return f["queue"] == posts.size(); },
                                  "every post queued", &facts))
            << "behind waiting posts";
        ASSERT_EQ(facts["queue"], posts.size()) << facts.dump();
    }
    EXPECT_TRUE(facts["printerCondition"].is_string()) << facts.dump();

    Raw status;
    ASSERT_TRUE(status.Connect(Address(7), port_));
    ASSERT_TRUE(status.Send(StatusRequest()));
    RawReply r;
    ASSERT_TRUE(status.Read(&r, 20000));
    EXPECT_EQ(r.status, 200);
    Raw async;
    ASSERT_TRUE(async.Connect(Address(7), port_));
    ASSERT_TRUE(async.Send(PostRequest("*\r\n", "Prefer: respond-async\r\n")));
    ASSERT_TRUE(async.Read(&r, 20000));
    EXPECT_EQ(r.status, 202) << r.body;
    for (auto& p : posts) EXPECT_TRUE(p->Silent());

    runner_.emulator()->SetPrinterConditions(0);
    int answered = 0;
    Deadline deadline(60000);
    for (auto& p : posts) {
        if (p->Read(&r, deadline.LeftMs()) && r.status == 200) ++answered;
    }
    EXPECT_EQ(answered, static_cast<int>(posts.size()));
}

// A kept connection: every reply comes whole in the first read, as one write sends it; a reply
// in two writes would have its second half held back until the client acknowledged the first.
TEST_F(HttpLimits, RepliesLeaveInOneWriteOnAKeptConnection) {
    StartReady();
    Raw client;
    ASSERT_TRUE(client.Connect(Address(1), port_));
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.Send(i % 4 == 3 ? PostRequest("*\r\n") : StatusRequest()));
        std::string first = client.ReadOnce(20000);
        RawReply r;
        ASSERT_EQ(ParseReply(first, &r), first.size()) << first;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Count("Connection"), 0u);  // kept
    }
}

// Location once in every reply that names a job: synchronous, asynchronous, and a replayed key.
TEST_F(HttpLimits, LocationIsSentOnce) {
    StartReady();
    struct Case {
        const char* what;
        std::string extra;
        int status;
    } cases[] = {
        {"synchronous", "", 200},
        {"asynchronous", "Prefer: respond-async\r\nIdempotency-Key: loc-1\r\n", 202},
        {"replayed key", "Idempotency-Key: loc-1\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw client;
        ASSERT_TRUE(client.Connect(Address(1), port_));
        ASSERT_TRUE(client.Send(PostRequest("*\r\n", c.extra)));
        RawReply r;
        ASSERT_TRUE(client.Read(&r, 30000));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.Count("Location"), 1u);
        EXPECT_EQ(r.Header("Location").rfind("/v1/jobs/", 0), 0u);
    }
}

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

const std::string Secret = "s3cr3t-token-4242";

// The token as a bearer token in any case of the scheme's name, or as the password of HTTP Basic
// with any user name (a technician's browser); a refusal offers both.
TEST_F(HttpLimits, TheTokenAsBearerInAnyCaseOrAsABrowsersPassword) {
    WriteFile(dir_ + "/token", Secret + "\n");
    chmod((dir_ + "/token").c_str(), 0600);
    StartReady({"-k", "token"}, {{"Authorization", "Bearer " + Secret}});
    struct Case {
        std::string authorization;  // empty: none
        int status;
    } cases[] = {
        {"", 401},
        {"Bearer " + Secret, 200},
        {"bearer " + Secret, 200},
        {"BEARER  " + Secret, 200},
        {"Bearer wrong", 401},
        {"Basic " + Base64("caja1:" + Secret), 200},
        {"basic " + Base64(":" + Secret), 200},
        {"Basic " + Base64("caja1:wrong"), 401},
        {"Basic " + Base64(Secret), 401},  // no user name and colon
        {"Basic " + Base64("caja1:" + Secret).substr(1), 401},
        {"Token " + Secret, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization);
        Raw client;
        ASSERT_TRUE(client.Connect(Address(1), port_));
        std::string auth =
            c.authorization.empty() ? "" : "Authorization: " + c.authorization + "\r\n";
        ASSERT_TRUE(client.Send("GET /v1/status HTTP/1.1\r\n" + auth + "\r\n"));
        RawReply r;
        ASSERT_TRUE(client.Read(&r, 20000));
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 401) {
            std::vector<std::string> offered;
            for (const auto& [name, value] : r.headers)
                if (strcasecmp(name.c_str(), "WWW-Authenticate") == 0) offered.push_back(value);
            EXPECT_EQ(offered, (std::vector<std::string>{"Bearer", "Basic realm=\"spooler\""}));
        }
    }
    EXPECT_EQ(ReadFile(dir_ + "/spooler.log").find(Secret), std::string::npos);

    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0)
        GTEST_SKIP() << browser << " is not installed (Debian package chromium)";
    std::string profile = dir_ + "/profile";
    std::filesystem::create_directory(profile);
    std::string dom = dir_ + "/dom.html";
    std::string command =
        std::string(browser) +
        " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --user-data-dir=" +
        profile + " --dump-dom http://tecnico:" + Secret + "@127.0.0.1:" + std::to_string(port_) +
        "/ > " + dom + " 2>/dev/null";
    int rc = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
    std::string page = ReadFile(dom);
    EXPECT_NE(page.find("<table id=\"status\">"), std::string::npos) << page;
    EXPECT_NE(page.find("QTR/LK-50V"), std::string::npos) << page;
}

// What a request's line carries reaches the log as one line: a percent-encoded line break stays
// as it came, a raw control byte is refused before anything quotes it.
TEST_F(HttpLimits, ARequestCannotWriteLinesOfItsOwnIntoTheLog) {
    WriteFile(dir_ + "/token", Secret + "\n");
    chmod((dir_ + "/token").c_str(), 0600);
    StartReady({"-k", "token"}, {{"Authorization", "Bearer " + Secret}});
    const std::string forged = "/x%0D%0A01/01-00:00:00:%20FORGED%1B[2J";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"encoded line break", "GET " + forged + " HTTP/1.1\r\n\r\n", 401},
        {"raw escape", "GET /x\x1b[2J\x1b]0;FORGED\x07 HTTP/1.1\r\n\r\n", 400},
        {"raw line feed", "GET /x\nFORGED HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw client;
        ASSERT_TRUE(client.Connect(Address(1), port_));
        ASSERT_TRUE(client.Send(c.request));
        RawReply r;
        ASSERT_TRUE(client.Read(&r, 20000));
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    std::vector<std::string> log = LogMessages(dir_ + "/spooler.log");
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Pedido sin autorizacion desde 127.0.0.1: GET " + forged),
              1);
    for (const std::string& m : log) {
        // Only the quoted path holds the forged text; the lines about requests hold no
        // control byte (others hold the controller's own, e.g. the field separator).
        EXPECT_TRUE(m.find(forged) != std::string::npos || m.find("FORGED") == std::string::npos)
            << m;
        if (m.rfind("Pedido", 0) == 0) {
            EXPECT_EQ(std::count_if(m.begin(), m.end(),
                                    [](unsigned char ch) { return ch < 0x20 || ch == 0x7F; }),
                      0)
                << m;
        }
    }
}

// The output of a command, and its exit status.
std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// HTTPS with a certificate and its key: the token no longer travels in the clear, so an address
// off loopback starts without a warning; the files are checked at start.
TEST_F(HttpLimits, HttpsWithACertificateAndItsKey) {
    int rc = 0;
    Shell("openssl version", &rc);
    if (rc != 0) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    Shell("curl --version", &rc);
    if (rc != 0) GTEST_SKIP() << "curl is not installed (Debian package curl)";
    StartEmulator();
    auto makeCertificate = [&](const std::string& name) {
        Shell("cd " + dir_ +
                  " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                  " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                  name + "-key.pem -out " + name + "-cert.pem 2>&1",
              &rc);
        ASSERT_EQ(rc, 0);
        chmod((dir_ + "/" + name + "-key.pem").c_str(), 0600);
    };
    makeCertificate("good");
    makeCertificate("other");
    WriteFile(dir_ + "/open-key.pem", ReadFile(dir_ + "/good-key.pem"));
    chmod((dir_ + "/open-key.pem").c_str(), 0644);
    WriteFile(dir_ + "/token", Secret + "\n");
    chmod((dir_ + "/token").c_str(), 0600);

    struct Refused {
        const char* what;
        std::vector<std::string> options;
        std::string named;  // in the message
    } refused[] = {
        {"certificate without key", {"-C", "good-cert.pem"}, "-C good-cert.pem sin -K"},
        {"key without certificate", {"-K", "good-key.pem"}, "-K good-key.pem sin -C"},
        {"missing certificate", {"-C", "none.pem", "-K", "good-key.pem"}, "none.pem"},
        {"certificate that is none", {"-C", "token", "-K", "good-key.pem"}, "token"},
        {"key others may read", {"-C", "good-cert.pem", "-K", "open-key.pem"}, "open-key.pem"},
        {"another certificate's key",
         {"-C", "good-cert.pem", "-K", "other-key.pem"},
         "other-key.pem"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {"-p", runner_.SlavePath(), "-H", "127.0.0.1:0"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        Child c;
        ASSERT_TRUE(c.Start(SPOOLER_PROGRAM, args, dir_));
        EXPECT_EQ(c.Wait(10000), 10);
        EXPECT_NE(c.output.find(r.named), std::string::npos) << c.output;
    }

    child_ = Child();
    ASSERT_TRUE(child_.Start(SPOOLER_PROGRAM,
                             {"-p", runner_.SlavePath(), "-H", "0.0.0.0:0", "-k", "token", "-C",
                              "good-cert.pem", "-K", "good-key.pem"},
                             dir_));
    ASSERT_TRUE(child_.WaitOutput("Escuchando en https://0.0.0.0:", 20000)) << child_.output;
    ASSERT_TRUE(child_.WaitOutput("/\n", 5000));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(child_.output, m, std::regex("0\\.0\\.0\\.0:(\\d+)/")));
    port_ = std::stoi(m[1]);
    EXPECT_EQ(child_.output.find("sin cifrar"), std::string::npos) << child_.output;

    std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/v1/jobs";
    std::string answer =
        Shell("cd " + dir_ + " && curl -sS --cacert good-cert.pem -H 'Authorization: Bearer " +
                  Secret + "' -H 'Content-Type: text/plain' --data-binary @- " + url +
                  " < " EXAMPLES_DIR "/venta.txt",
              &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Occurrences(answer, "\r\n"), 7u) << answer;  // the sale's seven records

    // Plain HTTP to it gets no answer.
    httplib::Client plain("127.0.0.1", port_);
    plain.set_read_timeout(20, 0);
    auto r = plain.Get("/v1/status", {{"Authorization", "Bearer " + Secret}});
    EXPECT_FALSE(r && r->status == 200);
}

// A token that would cross the network in the clear is warned of at start.
TEST_F(HttpLimits, ATokenOffLoopbackWithoutHttpsIsWarnedOf) {
    StartEmulator();
    WriteFile(dir_ + "/token", Secret + "\n");
    chmod((dir_ + "/token").c_str(), 0600);
    struct Case {
        const char* address;
        bool warned;
    } cases[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        child_ = Child();
        ASSERT_TRUE(child_.Start(
            SPOOLER_PROGRAM,
            {"-p", runner_.SlavePath(), "-H", std::string(c.address) + ":0", "-k", "token"}, dir_));
        ASSERT_TRUE(child_.WaitOutput("Escuchando en http://", 20000)) << child_.output;
        const std::string warning = "sin HTTPS el token de acceso viaja sin cifrar hasta ";
        EXPECT_EQ(child_.output.find(warning + c.address) != std::string::npos, c.warned)
            << child_.output;
        EXPECT_EQ(ReadFile(dir_ + "/spooler.log").find(warning + c.address) != std::string::npos,
                  c.warned);
        child_.Signal(SIGTERM);
        EXPECT_EQ(child_.Wait(10000), 15);
    }
}

}  // namespace
