// HTTP mode of spooler.exe under wine. The token file's access list judged as Windows keeps it
// (owner, SYSTEM and Administrators may read it; anyone else refuses it), on descriptors built in
// memory and on files whose list wine makes of their Linux permissions. Then spooler.exe -H on COM5 (the
// Linux build's fiscalsim on a pseudo-terminal, mapped as spooler_e2e_test maps it), reached from
// Linux with curl, started as a Linux process through /bin/sh: a sale as a job answered as the
// Linux build answers it, the status, the same Idempotency-Key sent again, the token asked, its
// port refused to a second spooler, and a stop without warning (TerminateProcess) and a restart
// with the store kept.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spooler_exe.h"
#include "unix.h"
#include "util/fileio.h"
#include "util/privatefile.h"
#include "util/privatefile_windows.h"

namespace {

using nlohmann::json;
using wintest::Occurrences;
using wintest::ReadFile;
using wintest::SpoolerExe;
using wintest::WindowsPath;
using wintest::WriteFile;

constexpr int kBoundMs = 120000;  // generous: wine and five builds on two cores

// The access lists of the tests: who is allowed what. The owner is the user running the test.
struct Allow {
    const char* sid;  // a SID's text form, or "owner"
    DWORD mask;
    BYTE flags = 0;
};

std::vector<BYTE> SidOf(const char* text) {
    if (std::string(text) == "owner") {
        HANDLE token = nullptr;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        CloseHandle(token);
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        return std::vector<BYTE>(static_cast<BYTE*>(sid),
                                 static_cast<BYTE*>(sid) + GetLengthSid(sid));
    }
    PSID sid = nullptr;
    ConvertStringSidToSidA(text, &sid);
    std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

// An access list of the entries; kept with the SIDs it points into.
struct Dacl {
    std::vector<std::vector<BYTE>> sids;
    std::vector<BYTE> acl;
    explicit Dacl(std::initializer_list<Allow> entries) {
        DWORD size = sizeof(ACL);
        for (const Allow& e : entries) {
            sids.push_back(SidOf(e.sid));
            size += sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sids.back().size());
        }
        acl.resize(size);
        auto* list = reinterpret_cast<ACL*>(acl.data());
        InitializeAcl(list, size, ACL_REVISION);
        size_t i = 0;
        for (const Allow& e : entries)
            AddAccessAllowedAceEx(list, ACL_REVISION, e.flags, e.mask, sids[i++].data());
    }
    ACL* get() { return reinterpret_cast<ACL*>(acl.data()); }
};

const DWORD kRead = FILE_GENERIC_READ;
const DWORD kAll = FILE_ALL_ACCESS;
const char* const kEveryone = "S-1-1-0";
const char* const kSystem = "S-1-5-18";
const char* const kAdministrators = "S-1-5-32-544";
const char* const kUsers = "S-1-5-32-545";
const char* const kAuthenticated = "S-1-5-11";

struct Case {
    const char* what;
    std::initializer_list<Allow> entries;
    const char* refusedFor;      // the SID named in the refusal; null: accepted
    const char* self = nullptr;  // the account the program runs as, when it is given
};

// A service's own account (NT SERVICE\caja1).
const char* const kService = "S-1-5-80-2076140932-1399347786-1226539208-1405566880-3451577013";

const Case kCases[] = {
    {"owner only", {{"owner", kAll}}, nullptr},
    {"owner, SYSTEM and Administrators",
     {{"owner", kAll}, {kSystem, kAll}, {kAdministrators, kAll}},
     nullptr},
    {"Everyone may read", {{"owner", kAll}, {kEveryone, kRead}}, kEveryone},
    {"Users, generic read", {{"owner", kAll}, {kUsers, GENERIC_READ}}, kUsers},
    {"Authenticated Users, generic all",
     {{"owner", kAll}, {kAuthenticated, GENERIC_ALL}},
     kAuthenticated},
    {"Everyone, read data alone", {{kEveryone, FILE_READ_DATA}, {"owner", kAll}}, kEveryone},
    {"Everyone may only write", {{"owner", kAll}, {kEveryone, FILE_WRITE_DATA}}, nullptr},
    {"Everyone's entry only for what a folder holds",
     {{"owner", kAll}, {kEveryone, kRead, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
     nullptr},
    {"the service's account, the program running as another",
     {{"owner", kAll}, {kService, kRead}},
     kService},
    {"the service's account, the program running as it",
     {{"owner", kAll}, {kService, kRead}},
     nullptr,
     kService},
    {"the program's account and Everyone",
     {{"owner", kAll}, {kService, kRead}, {kEveryone, kRead}},
     kEveryone,
     kService},
};

TEST(TokenFileAccessList, OnlyTheOwnerSystemAndAdministratorsMayRead) {
    std::vector<BYTE> owner = SidOf("owner");
    for (const Case& c : kCases) {
        Dacl dacl(c.entries);
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorOwner(&sd, owner.data(), FALSE);
        SetSecurityDescriptorDacl(&sd, TRUE, dacl.get(), FALSE);
        std::string reader;
        std::vector<BYTE> self = c.self != nullptr ? SidOf(c.self) : std::vector<BYTE>{};
        bool accepted =
            os::win::OwnerAloneMayRead(&sd, &reader, self.empty() ? nullptr : self.data());
        EXPECT_EQ(accepted, c.refusedFor == nullptr) << c.what << ": " << reader;
        if (c.refusedFor != nullptr) {
            EXPECT_NE(reader.find(c.refusedFor), std::string::npos) << c.what << ": " << reader;
        }
    }
    // No list at all: everybody may read.
    SECURITY_DESCRIPTOR open;
    InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&open, owner.data(), FALSE);
    SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
    std::string reader;
    EXPECT_FALSE(os::win::OwnerAloneMayRead(&open, &reader));
    EXPECT_NE(reader.find("no tiene lista de permisos"), std::string::npos) << reader;
}

// wine keeps no access list set on a file (SetSecurityInfo succeeds, and the file's list stays
// what wine makes of the Linux file's permissions: its owner, SYSTEM, and Everyone for the
// permissions of others). The files' lists are set through those permissions.
bool Chmod(const std::string& linuxPath, const char* mode) {
    std::string done = linuxPath + ".chmod", line;
    DeleteFileA(WindowsPath(done).c_str());
    return wintest::RunUnix(std::string("chmod ") + mode + " " + linuxPath + " && echo ok >" +
                            done) &&
           wintest::WaitForLine(done, kBoundMs, &line);
}

// The file's list as the system gives it, in its text form.
std::string ListOf(const std::string& linuxPath) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(WindowsPath(linuxPath).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &sd) != ERROR_SUCCESS)
        return "";
    LPSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    std::string out = text != nullptr ? text : "";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

// The token file, its owner's alone.
bool WritePrivateToken(const std::string& linuxPath, const std::string& token) {
    WriteFile(linuxPath, token + "\n");
    return Chmod(linuxPath, "600");
}

TEST(TokenFileAccessList, AFilesListAsTheSystemGivesIt) {
    std::string dir = wintest::MakeLinuxDir("ft-acl");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/token";
    WriteFile(path, "secreto\n");
    struct {
        const char* mode;
        bool accepted;
    } steps[] = {{"600", true}, {"644", false}, {"400", true}, {"604", false}};
    for (const auto& step : steps) {
        ASSERT_TRUE(Chmod(path, step.mode));
        os::Fd fd(os::OpenFile(path, os::kOpenRead));
        ASSERT_TRUE(fd.ok());
        std::string error;
        EXPECT_EQ(os::OwnerAloneMayRead(fd.get(), path, &error), step.accepted)
            << step.mode << ", its list " << ListOf(path) << ": " << error;
        if (!step.accepted) {
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find("(S-1-1-0)"), std::string::npos) << error;
        }
    }
    wintest::RunUnix("rm -rf " + dir);
}

// The port a spooler prints in "Escuchando en http://127.0.0.1:PORT/", once it has.
std::string ListeningOn(const std::string& output) {
    const std::string mark = "Escuchando en http://127.0.0.1:";
    size_t at = output.find(mark);
    if (at == std::string::npos) return "";
    size_t end = output.find('/', at + mark.size());
    return end == std::string::npos ? "" : output.substr(at + mark.size(), end - at - mark.size());
}

std::string WaitForPort(const std::string& outputPath) {
    wintest::WaitForText(outputPath, "Escuchando en http://", kBoundMs);
    return ListeningOn(ReadFile(outputPath));
}

struct Answer {
    int status = 0;
    std::string body;
};

// curl on the Linux side, its request in dir (a Linux path): options as for curl (no double
// quote in them; a body from a file with --data-binary @FILE).
class Curl {
public:
    explicit Curl(std::string dir) : dir_(std::move(dir)) {}
    Answer Run(const std::string& options, const std::string& url) {
        std::string base = dir_ + "/curl" + std::to_string(++n_);
        Answer answer;
        if (!wintest::RunUnix("cd " + dir_ + " && curl -s -m 60 -o " + base +
                              ".body -w '%{http_code}' " + options + " " + url + " >" + base +
                              ".status 2>" + base + ".err; echo $? >" + base + ".rc"))
            return answer;
        std::string rc;
        if (!wintest::WaitForLine(base + ".rc", kBoundMs, &rc)) return answer;
        answer.status = atoi(ReadFile(base + ".status").c_str());
        answer.body = ReadFile(base + ".body");
        return answer;
    }

private:
    std::string dir_;
    int n_ = 0;
};

// A sale of two items as a job of command lines, in JSON.
std::string Sale() {
    json commands = json::array({json::array({"@", "B", "T"})});
    for (int i = 1; i <= 2; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Articulo %02d", i);
        commands.push_back(json::array({"B", name, "1.0", "1.00", "21.00", "M", "0.0", "1", "T"}));
    }
    commands.push_back(json::array({"C", "P", "Subtotal", "1"}));
    commands.push_back(json::array({"D", "Efectivo", "100.00", "T", "1"}));
    commands.push_back(json::array({"E"}));
    return json{{"commands", commands}}.dump();
}

// A job's answer as the two builds must give it alike: without the times it was made and ended.
json Comparable(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_object()) {
        j.erase("created");
        j.erase("finished");
    }
    return j;
}

class SpoolerHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!controller_.Available())
            GTEST_SKIP() << "no Linux fiscalsim at " FT_LINUX_FISCALSIM
                            " (build the default preset)";
        if (GetFileAttributesA(WindowsPath(FT_LINUX_SPOOLER).c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "no Linux spooler at " FT_LINUX_SPOOLER " (build the default preset)";
        dir_ = wintest::MakeLinuxDir("ft-spooler-http");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        controller_.Stop();
        if (!dir_.empty()) wintest::RunUnix("rm -rf " + dir_);
    }
    wintest::LinuxController controller_{FT_LINUX_FISCALSIM};
    std::string dir_;
};

TEST_F(SpoolerHttpTest, ASaleOnCom5IsAnsweredAsOnLinuxOnceWithItsKeyAndAfterARestart) {
    std::string onLinux = dir_ + "/linux", onWindows = dir_ + "/windows";
    CreateDirectoryA(WindowsPath(onLinux).c_str(), nullptr);
    CreateDirectoryA(WindowsPath(onWindows).c_str(), nullptr);
    WriteFile(dir_ + "/venta.json", Sale());
    const std::string post =
        "-H 'Content-Type: application/json' -H 'Idempotency-Key: caja1-0001' "
        "--data-binary @" +
        dir_ + "/venta.json";
    Curl curl(dir_);

    // The Linux build's answer, against a controller fresh from the start.
    ASSERT_TRUE(controller_.Start("-0"));
    ASSERT_TRUE(wintest::RunUnix("cd " + onLinux + " && (" FT_LINUX_SPOOLER " -p " +
                                 controller_.dir() +
                                 "/line -H 127.0.0.1:0 >salida.txt 2>&1 & echo $! >pid; wait $!; "
                                 "echo $? >ended)"));
    std::string linuxPort = WaitForPort(onLinux + "/salida.txt");
    ASSERT_FALSE(linuxPort.empty()) << ReadFile(onLinux + "/salida.txt");
    Answer linux = curl.Run(post, "http://127.0.0.1:" + linuxPort + "/v1/jobs");
    ASSERT_EQ(linux.status, 200) << linux.body;
    std::string pid, ended;
    ASSERT_TRUE(wintest::WaitForLine(onLinux + "/pid", kBoundMs, &pid));
    wintest::RunUnix("kill " + pid.substr(0, pid.find('\n')));
    ASSERT_TRUE(wintest::WaitForLine(onLinux + "/ended", kBoundMs, &ended));
    ASSERT_TRUE(controller_.Stop());

    // spooler.exe on COM5, the same controller fresh again, a token asked.
    const std::string paper = dir_ + "/papel";
    ASSERT_TRUE(controller_.Start("-0 -p " + paper));
    ASSERT_TRUE(WritePrivateToken(onWindows + "/token", "s3creto"));
    auto spooler = std::make_unique<SpoolerExe>(SPOOLER_EXE);
    ASSERT_TRUE(spooler->Start(onWindows, "-p COM5 -H 127.0.0.1:0 -k token"));
    std::string port = WaitForPort(onWindows + "/salida.txt");
    ASSERT_FALSE(port.empty()) << ReadFile(onWindows + "/salida.txt");
    const std::string url = "http://127.0.0.1:" + port;
    const std::string token = "-H 'Authorization: Bearer s3creto' ";

    // A second spooler cannot listen on the port this one listens on.
    std::string second = dir_ + "/second";
    CreateDirectoryA(WindowsPath(second).c_str(), nullptr);
    SpoolerExe other{SPOOLER_EXE};
    ASSERT_TRUE(other.Start(second, "-p sim -H 127.0.0.1:" + port));
    EXPECT_EQ(other.Wait(kBoundMs), 9) << ReadFile(second + "/salida.txt");
    EXPECT_NE(ReadFile(second + "/salida.txt").find("No pude escuchar en 127.0.0.1:" + port),
              std::string::npos)
        << ReadFile(second + "/salida.txt");

    Answer refused = curl.Run(post, url + "/v1/jobs");
    EXPECT_EQ(refused.status, 401) << refused.body;
    Answer wrong = curl.Run("-H 'Authorization: Bearer otro' ", url + "/v1/status");
    EXPECT_EQ(wrong.status, 401) << wrong.body;

    Answer sale = curl.Run(token + post, url + "/v1/jobs");
    ASSERT_EQ(sale.status, 200) << sale.body << ReadFile(onWindows + "/spooler.log");
    EXPECT_EQ(Comparable(sale.body), Comparable(linux.body)) << sale.body << "\n" << linux.body;
    json job = json::parse(sale.body, nullptr, false);
    ASSERT_TRUE(job.is_object()) << sale.body;
    EXPECT_EQ(job.value("state", ""), "done") << sale.body;
    EXPECT_EQ(job["answer"].size(), 6u) << sale.body;  // a record for each command line

    Answer status = curl.Run(token, url + "/v1/status");
    EXPECT_EQ(status.status, 200) << status.body;
    json facts = json::parse(status.body, nullptr, false);
    ASSERT_TRUE(facts.is_object()) << status.body;
    EXPECT_EQ(facts.value("port", ""), "COM5") << status.body;
    EXPECT_EQ(facts.value("device", ""), "ok") << status.body;
    EXPECT_EQ(facts.value("queue", -1), 0) << status.body;

    // The same key again: the same job and answer, nothing printed again.
    Answer again = curl.Run(token + post, url + "/v1/jobs");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Comparable(again.body), Comparable(sale.body));
    EXPECT_EQ(Occurrences(ReadFile(paper), "Articulo 02"), 1u) << ReadFile(paper);

    // Stopped without warning, then started again over the same store.
    spooler->Kill();
    ASSERT_TRUE(DeleteFileA(WindowsPath(onWindows + "/salida.txt").c_str()));
    spooler = std::make_unique<SpoolerExe>(SPOOLER_EXE);
    ASSERT_TRUE(spooler->Start(onWindows, "-p COM5 -H 127.0.0.1:0 -k token"));
    std::string restartedPort = WaitForPort(onWindows + "/salida.txt");
    ASSERT_FALSE(restartedPort.empty()) << ReadFile(onWindows + "/salida.txt");
    const std::string restarted = "http://127.0.0.1:" + restartedPort;
    Answer kept = curl.Run(token, restarted + "/v1/jobs/" + std::to_string(job.value("id", 0)));
    EXPECT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(Comparable(kept.body), Comparable(sale.body));
    Answer replayed = curl.Run(token + post, restarted + "/v1/jobs");
    EXPECT_EQ(replayed.status, 200) << replayed.body;
    EXPECT_EQ(Comparable(replayed.body), Comparable(sale.body));
    EXPECT_EQ(Occurrences(ReadFile(paper), "Articulo 02"), 1u) << ReadFile(paper);
    spooler->Kill();
}

TEST_F(SpoolerHttpTest, ATokenFileOthersMayReadIsRefusedNamingWhoMay) {
    ASSERT_TRUE(controller_.Start("-0"));
    WriteFile(dir_ + "/token", "s3creto\n");
    ASSERT_TRUE(Chmod(dir_ + "/token", "644"));
    SpoolerExe spooler{SPOOLER_EXE};
    ASSERT_TRUE(spooler.Start(dir_, "-p COM5 -H 127.0.0.1:0 -k token"));
    EXPECT_EQ(spooler.Wait(kBoundMs), 10) << ReadFile(dir_ + "/salida.txt");
    std::string output = ReadFile(dir_ + "/salida.txt");
    EXPECT_NE(output.find("No pude leer el token de acceso: token: tambien puede leerlo"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("(S-1-1-0)"), std::string::npos) << output;
}

}  // namespace
