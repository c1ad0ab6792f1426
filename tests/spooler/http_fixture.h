// The spooler's HTTP mode end to end, common ground: the program in a scratch directory against
// the controller emulator over a pseudo-terminal, spoken to over real HTTP on loopback.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/sim.h"
#include "support/child.h"
#include "support/files.h"
#include "support/spooler_log.h"
#include "support/text.h"
#include "support/wait.h"

#ifndef SPOOLER_PROGRAM
#error "SPOOLER_PROGRAM names the program under test"
#endif
#ifndef EXAMPLES_DIR
#error "EXAMPLES_DIR names the example command files"
#endif

inline const std::string Sale = ReadFile(EXAMPLES_DIR "/venta.txt");

// The sale of examples/venta.txt as JSON commands.
inline nlohmann::json SaleJson() {
    nlohmann::json commands = nlohmann::json::array();
    std::string text = Sale;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        nlohmann::json fields = nlohmann::json::array();
        for (size_t p = 0;;) {
            size_t fs = line.find('\x1c', p);
            fields.push_back(line.substr(p, fs == std::string::npos ? std::string::npos : fs - p));
            if (fs == std::string::npos) break;
            p = fs + 1;
        }
        commands.push_back(fields);
    }
    return {{"commands", commands}};
}

class HttpRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    void TearDown() override {
        child_.Signal(SIGKILL);
        child_.Wait(5000);
        if (HasFailure())
            for (auto& m : LogMessages(dir_ + "/spooler.log")) printf("  log: %s\n", m.c_str());
        runner_.Stop();
        scratch_.Remove();
    }
    void StartEmulator(bool printingTime = false) {
        sim::Options o;
        o.zeroDelay = !printingTime;
        o.paperPath = dir_ + "/paper.txt";
        std::string error;
        ASSERT_TRUE(runner_.Start(o, &error)) << error;
    }
    // Starts the spooler in HTTP mode on a free loopback port; the port, or 0.
    int StartSpooler(std::vector<std::string> extra = {}, std::string line = "") {
        if (line.empty()) line = runner_.SlavePath();
        std::vector<std::string> args = {"-p", line, "-l", "-H", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        child_ = Child();
        if (!child_.Start(SPOOLER_PROGRAM, args, dir_)) return 0;
        if (!child_.WaitOutput("Escuchando en http://127.0.0.1:", 20000)) return 0;
        std::smatch m;
        if (!child_.WaitOutput("/\n", 5000)) return 0;
        std::regex re("127\\.0\\.0\\.1:(\\d+)/");
        if (!std::regex_search(child_.output, m, re)) return 0;
        port_ = std::stoi(m[1]);
        return port_;
    }
    httplib::Result Post(const std::string& body, const std::string& type,
                         httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        return client.Post("/v1/jobs", headers, body, type);
    }
    httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        return client.Get(path, headers);
    }
    // Until the status satisfies holds (at most kEventMs), looking again every 50 ms; *last is the
    // status last read. A status request left unanswered ends the wait and fails it.
    testing::AssertionResult WaitForStatus(const std::function<bool(const nlohmann::json&)>& holds,
                                           const std::string& reason,
                                           nlohmann::json* last = nullptr,
                                           const httplib::Headers& headers = {}) {
        nlohmann::json status;
        bool unanswered = false;
        testing::AssertionResult held = WaitUntil(
            [&] {
                auto s = Get("/v1/status", headers);
                unanswered = !s;
                if (s) status = nlohmann::json::parse(s->body);
                return unanswered || holds(status);
            },
            kEventMs, reason, WakeOn::Interval(50), [&] { return status.dump(); });
        if (last != nullptr) *last = status;
        if (unanswered) return testing::AssertionFailure() << "/v1/status went unanswered";
        return held;
    }
    // The server listens before the controller is asked for its family: until the status names it.
    testing::AssertionResult WaitForFamily(nlohmann::json* last = nullptr,
                                           const httplib::Headers& headers = {}) {
        return WaitForStatus([](const nlohmann::json& s) { return !s["family"].is_null(); },
                             "the controller's family in the status", last, headers);
    }
    // The answer file of the sale sent with -f to a fresh emulator.
    std::string FileModeAnswer(const std::string& name) {
        std::string sub = dir_ + "/" + name;
        std::filesystem::create_directory(sub);
        WriteFile(sub + "/venta.txt", Sale);
        Child f;
        EXPECT_TRUE(f.Start(SPOOLER_PROGRAM, {"-p", runner_.SlavePath(), "-f", "venta.txt"}, sub));
        f.CloseInput();
        EXPECT_EQ(f.Wait(30000), 0);
        return ReadFile(sub + "/venta.ans");
    }
    // The sale's commands the spooler put on the line (with -l), resends included.
    size_t SaleItemsSent() {
        size_t n = 0;
        for (auto& m : LogMessages(dir_ + "/spooler.log"))
            if (m.rfind("Envio el comando: ", 0) == 0 && m.find("Yerba mate") != std::string::npos)
                ++n;
        return n;
    }

    ScratchDir scratch_{"spooler-http"};
    const std::string dir_ = scratch_.path();
    sim::Runner runner_;
    Child child_;
    int port_ = 0;
};
