// spooler.exe as a service of wine's service manager: installed with the options of a usual start
// (bad names and bad options refused before anything is installed), its configuration read back,
// started, a command file answered against the Linux build's fiscalsim on COM5, stopped by the
// service manager as the termination signal stops it (and in the middle of a sale: started again,
// nothing printed twice), and removed. The account's SID and the quoting of the service's command
// line are checked against the system's own derivation and reading.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "spooler/service.h"
#include "spooler_exe.h"
#include "unix.h"

namespace {

using wintest::Drop;
using wintest::Fields;
using wintest::MakeDir;
using wintest::Occurrences;
using wintest::ReadFile;
using wintest::WindowsPath;

constexpr int kBoundMs = 120000;  // generous: wine and five builds on two cores

// spooler.exe run to its end in a folder (a Linux path); its exit status, its output in *output.
long RunSpooler(const std::string& linuxDir, const std::string& args, std::string* output) {
    return wintest::RunSpooler(SPOOLER_EXE, linuxDir, args, output, kBoundMs);
}

class Manager {
public:
    Manager() : h_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    ~Manager() {
        if (h_ != nullptr) CloseServiceHandle(h_);
    }
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

// The service of that name, or null (GetLastError says why).
SC_HANDLE OpenService(const Manager& manager, const std::string& name) {
    std::wstring wide(name.begin(), name.end());
    return OpenServiceW(manager.get(), wide.c_str(), SERVICE_ALL_ACCESS);
}

bool Installed(const std::string& name) {
    Manager manager;
    SC_HANDLE service = OpenService(manager, name);
    if (service == nullptr) return false;
    CloseServiceHandle(service);
    return true;
}

SERVICE_STATUS_PROCESS State(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS state{};
    DWORD size = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&state),
                         sizeof state, &size);
    return state;
}

// The service's process, once the service manager has started it (null if it never ran).
HANDLE ServiceProcess(SC_HANDLE service) {
    ULONGLONG end = GetTickCount64() + kBoundMs;
    for (;;) {
        SERVICE_STATUS_PROCESS state = State(service);
        if (state.dwProcessId != 0)
            return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               state.dwProcessId);
        if (state.dwCurrentState == SERVICE_STOPPED || GetTickCount64() > end) return nullptr;
        Sleep(50);  // the service manager tells of a start by no event a client can wait on
    }
}

// Whether dir's access list grants everything of rights to the SID (as text).
bool Granted(const std::string& linuxDir, const std::string& sidText, DWORD rights) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(WindowsPath(linuxDir).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return false;
    PSID sid = nullptr;
    bool found = false;
    if (dacl != nullptr && ConvertStringSidToSidA(sidText.c_str(), &sid)) {
        for (DWORD i = 0; i < dacl->AceCount && !found; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
            found = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                    EqualSid(&ace->SidStart, sid) && (ace->Mask & rights) == rights &&
                    (ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                        (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        }
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return found;
}

// Whether the file system here keeps the access lists set on it (wine takes them and keeps none):
// an entry for the local service account set on a scratch folder and read back.
bool AccessListsKept(const std::string& linuxDir) {
    const std::string scratch = linuxDir + "/acl";
    CreateDirectoryA(WindowsPath(scratch).c_str(), nullptr);
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA("S-1-5-19", &sid)) return false;
    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions =
        FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | FILE_DELETE_CHILD;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.ptstrName = static_cast<LPSTR>(sid);
    PACL acl = nullptr;
    bool set = SetEntriesInAclA(1, &access, nullptr, &acl) == ERROR_SUCCESS &&
               SetNamedSecurityInfoA(WindowsPath(scratch).data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                     nullptr) == ERROR_SUCCESS;
    if (acl != nullptr) LocalFree(acl);
    LocalFree(sid);
    return set && Granted(scratch, "S-1-5-19", FILE_GENERIC_READ | FILE_GENERIC_WRITE);
}

TEST(SpoolerServiceUnit, AccountSidIsTheOneTheSystemDerivesFromTheName) {
    // The service SIDs that every Windows shows (sc showsid), upper or lower case alike.
    EXPECT_EQ(ServiceAccountSid("TrustedInstaller"),
              "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    EXPECT_EQ(ServiceAccountSid("trustedinstaller"), ServiceAccountSid("TrustedInstaller"));
    EXPECT_NE(ServiceAccountSid("caja1"), ServiceAccountSid("caja2"));
}

TEST(SpoolerServiceUnit, CommandLineIsReadBackArgumentForArgument) {
    std::vector<std::wstring> args{L"C:\\Program Files\\fiscaltools\\bin\\spooler.exe",
                                   L"--run-service",
                                   L"caja1",
                                   L"C:\\Cajas\\caja 1\\",
                                   L"-s",
                                   L"C:\\Cajas\\en \"comillas\"",
                                   L"-c",
                                   L"",
                                   L"a\\\\b\\\"c",
                                   L"tab\there"};
    std::wstring line = QuotedCommandLine(args.data(), static_cast<int>(args.size()));
    int count = 0;
    LPWSTR* read = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(count, static_cast<int>(args.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::wstring(read[i]), args[i]) << i;
    LocalFree(read);
}

class SpoolerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = wintest::MakeLinuxDir("ft-service");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        Manager manager;
        for (const std::string& name : installed_) {
            SC_HANDLE service = OpenService(manager, name);
            if (service == nullptr) continue;
            SERVICE_STATUS status;
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        controller_.Stop();
        if (!dir_.empty()) wintest::RunUnix("rm -rf " + dir_);
    }
    // A name of this test run's own: a service left by an earlier run does not get in the way.
    std::string Name(const char* base) {
        std::string name = std::string(base) + std::to_string(GetCurrentProcessId());
        installed_.push_back(name);
        return name;
    }
    wintest::LinuxController controller_{FT_LINUX_FISCALSIM};
    std::string dir_;
    std::vector<std::string> installed_;
};

TEST_F(SpoolerServiceTest, BadNamesAndBadOptionsAreRefusedBeforeAnythingIsInstalled) {
    const std::string name = Name("ftbad");
    MakeDir(dir_ + "/in");
    struct Case {
        std::string args;
        const char* said;
    } cases[] = {
        {"--install-service \"caja 1\" -p 5 -s in", "Nombre de servicio no valido: caja 1"},
        {"--install-service caja/1 -p 5 -s in", "Nombre de servicio no valido: caja/1"},
        {"--install-service \"\" -p 5 -s in", "Nombre de servicio no valido: "},
        {"--install-service", "Falta el nombre del servicio"},
        {"--install-service " + name + " -p 5 -v 9601 -s in", "Velocidad desconocida: -v 9601"},
        {"--install-service " + name + " -p 5 -c *", "Un servicio corre en modo spooler (-s)"},
        {"--install-service " + name + " -p 5", "Un servicio corre en modo spooler (-s)"},
        {"--install-service " + name + " -p 5 -s in -x", "\nUtilitario para transmitir"},
        {"--remove-service caja.1", "Nombre de servicio no valido: caja.1"},
        // Started by hand, not by the service manager.
        {"--run-service " + name + " . -p 5 -s in",
         "--run-service es para el administrador de servicios: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string output;
        EXPECT_EQ(RunSpooler(dir_, c.args, &output), 1);
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_FALSE(Installed(name));
    }
    // A command or answer directory that is not there, or is no folder: named, nothing installed.
    std::string output;
    { std::ofstream file(WindowsPath(dir_ + "/archivo")); }
    for (const char* options : {"-s noexiste", "-s in -a archivo"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(RunSpooler(dir_, "--install-service " + name + " -p 5 " + options, &output), 12);
        const std::string said = "No se instala el servicio " + name + ": " + WindowsPath(dir_) +
                                 "\\" +
                                 std::string(options).substr(std::string(options).rfind(' ') + 1);
        EXPECT_EQ(output.rfind(said, 0), 0u) << output;
        EXPECT_FALSE(Installed(name));
    }
    // HTTP mode's token file is given to the service's account to read: one that is not there is
    // named, nothing installed; one that is, is said.
    EXPECT_EQ(
        RunSpooler(dir_, "--install-service " + name + " -p 5 -H 127.0.0.1:8080 -k falta", &output),
        12);
    EXPECT_NE(output.find("No se instala el servicio " + name +
                          ": no se pudo dar permiso a NT "
                          "SERVICE\\" +
                          name + " para leer falta: "),
              std::string::npos)
        << output;
    EXPECT_FALSE(Installed(name));
    { std::ofstream(WindowsPath(dir_ + "/clave")) << "secreto\n"; }
    EXPECT_EQ(
        RunSpooler(dir_, "--install-service " + name + " -p 5 -H 127.0.0.1:8080 -k clave", &output),
        0)
        << output;
    EXPECT_NE(output.find("y leer el archivo de la clave " + WindowsPath(dir_) + "\\clave"),
              std::string::npos)
        << output;
    EXPECT_TRUE(Installed(name));
    EXPECT_EQ(RunSpooler(dir_, "--remove-service " + name, &output), 0) << output;
    EXPECT_FALSE(Installed(name));
    // Removing what is not there names the service and the system's reason.
    EXPECT_EQ(RunSpooler(dir_, "--remove-service " + name, &output), 12);
    EXPECT_EQ(output.rfind("No se quita el servicio " + name + ": ", 0), 0u) << output;
    EXPECT_GT(output.size(), ("No se quita el servicio " + name + ": \n").size()) << output;
}

TEST_F(SpoolerServiceTest, InstalledServiceAnswersAndStopsThroughTheServiceManagerAsOnTermination) {
    if (!controller_.Available())
        GTEST_SKIP() << "no Linux fiscalsim at " FT_LINUX_FISCALSIM " (build the default preset)";
    // Paced at 9600 baud: a sale of 40 items takes seconds, time to stop the service in it.
    const std::string paper = dir_ + "/papel";
    ASSERT_TRUE(controller_.Start("-p " + paper));
    const std::string work = MakeDir(dir_ + "/caja");
    const std::string in = MakeDir(work + "/in"), out = MakeDir(work + "/out");
    const std::string name = Name("ftcaja");

    std::string output;
    ASSERT_EQ(RunSpooler(work, "--install-service " + name + " -p COM5 -s in -a out", &output), 0)
        << output;
    const std::string line = "\"" + WindowsPath(SPOOLER_EXE) + "\" --run-service " + name + " " +
                             WindowsPath(work) + " -p COM5 -s in -a out";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    // Installed again under the same name: refused with the system's reason, the first one kept.
    std::string again;
    EXPECT_EQ(RunSpooler(work, "--install-service " + name + " -p COM5 -s in", &again), 12);
    EXPECT_EQ(again.rfind("No se instala el servicio " + name + ": ", 0), 0u) << again;

    Manager manager;
    SC_HANDLE service = OpenService(manager, name);
    ASSERT_NE(service, nullptr);
    std::vector<BYTE> buffer(8192);
    DWORD size = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(service, config, static_cast<DWORD>(buffer.size()), &size));
    EXPECT_EQ(std::string(config->lpBinaryPathName), line);
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(std::string(config->lpServiceStartName), "NT SERVICE\\" + name);
    // The account may read, write and delete in the working, command and answer directories.
    const DWORD rights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | FILE_DELETE_CHILD;
    if (AccessListsKept(dir_)) {
        for (const std::string& d : {work, in, out})
            EXPECT_TRUE(Granted(d, ServiceAccountSid(name), rights)) << d;
    } else {
        std::printf("The file system keeps no access lists here (wine): the grants not checked\n");
    }

    // Started: a command file dropped in is answered.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    HANDLE process = ServiceProcess(service);
    ASSERT_NE(process, nullptr) << ReadFile(work + "/spooler.log");
    ASSERT_TRUE(Drop(in, "uno.txt", "*\r\n"));
    std::string uno;
    ASSERT_TRUE(wintest::WaitForLine(out + "/uno.ans", kBoundMs, &uno))
        << ReadFile(work + "/spooler.log");
    EXPECT_EQ(Occurrences(uno, "\r\n"), 1u);
    EXPECT_EQ(State(service).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    // Stopped in the middle of a sale: the service manager's stop is the termination signal (the
    // process ends with 15 through its exit path, the item in flight finished, the rest journaled)
    // and the service reports a clean stop.
    const std::string OpenTicket = Fields({"@", "B", "T"});
    std::string sale = OpenTicket + "\r\n";
    for (int i = 1; i <= 40; ++i) {
        char item[32];
        snprintf(item, sizeof item, "Articulo %02d", i);
        sale += Fields({"B", item, "1.0", "1.00", "21.00", "M", "0.0", "1", "T"}) + "\r\n";
    }
    sale += Fields({"D", "Efectivo", "100.00", "T", "1"}) + "\r\nE\r\n";
    ASSERT_TRUE(Drop(in, "venta.txt", sale));
    ASSERT_TRUE(wintest::WaitForText(paper, "Articulo 05", kBoundMs))
        << ReadFile(work + "/spooler.log");
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process, kBoundMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 15u);
    EXPECT_FALSE(wintest::WaitForText(paper, "Articulo 40", 0)) << "stopped too late to show it";
    SERVICE_STATUS_PROCESS stopped = State(service);
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));

    // Started again: the sale is taken up where it stopped, each item printed once.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    process = ServiceProcess(service);
    ASSERT_NE(process, nullptr);
    std::string answer;
    ASSERT_TRUE(wintest::WaitForLine(out + "/venta.ans", kBoundMs, &answer))
        << ReadFile(work + "/spooler.log");
    EXPECT_EQ(Occurrences(answer, "\r\n"), 43u) << answer;
    std::string printed = ReadFile(paper);
    for (int i = 1; i <= 40; ++i) {
        char item[32];
        snprintf(item, sizeof item, "Articulo %02d", i);
        EXPECT_EQ(Occurrences(printed, item), 1u) << item;
    }
    CloseServiceHandle(service);

    // Removed while it runs: stopped first, and its process waited for, idle, so that the journal
    // is clean.
    ASSERT_EQ(RunSpooler(work, "--remove-service " + name, &output), 0) << output;
    EXPECT_EQ(output, "Servicio " + name + " quitado\r\n");
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_TRUE(wintest::WaitForGone(work + "/.spooler.jnl", 0));
    EXPECT_EQ(Occurrences(ReadFile(work + "/spooler.log"), "**START SPOOLER**"), 2u);
    EXPECT_FALSE(Installed(name));
}

TEST_F(SpoolerServiceTest, AnEndOtherThanAStopIsTheServicesOwnCode) {
    // A port that is not there, opened for the first file: the spooler ends with 5, and so does
    // the service.
    const std::string name = Name("ftsinpuerto");
    ASSERT_TRUE(Drop(MakeDir(dir_ + "/in"), "uno.txt", "*\r\n"));
    std::string output;
    ASSERT_EQ(RunSpooler(dir_, "--install-service " + name + " -p COM77 -s in", &output), 0)
        << output;
    Manager manager;
    SC_HANDLE service = OpenService(manager, name);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    HANDLE process = ServiceProcess(service);
    if (process != nullptr) {
        EXPECT_EQ(WaitForSingleObject(process, kBoundMs), WAIT_OBJECT_0);
        CloseHandle(process);
    }
    SERVICE_STATUS_PROCESS state = State(service);
    EXPECT_EQ(state.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(state.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(state.dwServiceSpecificExitCode, 5u);
    EXPECT_NE(ReadFile(dir_ + "/spooler.log").find("COM77"), std::string::npos)
        << ReadFile(dir_ + "/spooler.log");
    CloseServiceHandle(service);
    ASSERT_EQ(RunSpooler(dir_, "--remove-service " + name, &output), 0) << output;
}

}  // namespace
