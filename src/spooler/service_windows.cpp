// The spooler as a Windows service: installed with the options of a usual start (checked as a
// start checks them), run under the service manager in the directory current at install, and
// stopped by it as the termination signal stops the program (the file in flight finished or
// journaled, the port given back).
#include <aclapi.h>
#include <wincrypt.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spooler/service.h"
#include "spooler/spooler.h"
#include "util/os.h"
#include "util/win32.h"

namespace {

using os::win::Narrow;
using os::win::SystemText;
using os::win::Wide;

// Status for a service that the service manager refused to install or remove.
constexpr int kServiceManagerRefused = 12;
// How long the service manager is told a stop may take: the file in flight is finished first.
constexpr DWORD kStopHintMs = 60000;

std::string Account(const std::string& name) {
    return "NT SERVICE\\" + name;
}

// The full path of path (relative to the current directory).
std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

std::wstring CurrentDirectory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, dir.data());
    dir.resize(n);
    return dir;
}

std::wstring ProgramPath() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE h) : h_(h) {}
    ~ServiceHandle() {
        if (h_ != nullptr) CloseServiceHandle(h_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

// What the service's account is given: on a folder, to read, write, make and delete files in it
// and everything below it; on the token file, to read it.
constexpr DWORD kFolderRights =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE | FILE_DELETE_CHILD;

// Gives the account (by its SID) the rights on path (with inheritance: to everything below it),
// kept in its access list beside what is there. An empty string on success, else the reason.
std::string Grant(const std::wstring& dir, PSID account, DWORD rights = kFolderRights,
                  DWORD inheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT) {
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &old, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return SystemText(rc);
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = inheritance;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(account);
    PACL updated = nullptr;
    rc = SetEntriesInAclW(1, &access, old, &updated);
    if (rc == ERROR_SUCCESS) {
        rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(dir.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
        LocalFree(updated);
    }
    LocalFree(descriptor);
    return rc == ERROR_SUCCESS ? std::string() : SystemText(rc);
}

// The service's name as given, when it is one (else a usage error, naming it).
std::string ValidName(const char* given, const char* programName) {
    const std::string name = given;
    if (!ServiceNameValid(name)) {
        printf("Nombre de servicio no valido: %s (solo letras, digitos, - y _)\n", name.c_str());
        PrintUsage(programName);
    }
    return name;
}

int Refused(const char* what, const std::string& name, const std::string& reason) {
    printf("No se %s el servicio %s: %s\n", what, name.c_str(), reason.c_str());
    fflush(stdout);
    return kServiceManagerRefused;
}

int Install(int argc, char* argv[]) {
    if (argc < 3) {
        printf("Falta el nombre del servicio: --install-service nombre opciones\n");
        PrintUsage(argv[0]);
    }
    const std::string name = ValidName(argv[2], argv[0]);
    // The service's own options, checked as a start checks them.
    std::vector<char*> options{argv[0]};
    options.insert(options.end(), argv + 3, argv + argc);
    SpoolerRun run = CheckSpoolerOptions(static_cast<int>(options.size()), options.data());
    if (run != SpoolerRun::Directory && run != SpoolerRun::Http) {
        printf("Un servicio corre en modo spooler (-s) o HTTP (-H): no con -c ni -f\n");
        PrintUsage(argv[0]);
    }

    const std::wstring dir = CurrentDirectory();
    std::vector<std::wstring> args{ProgramPath(), L"--run-service", Wide(name), dir};
    for (int i = 3; i < argc; ++i) args.push_back(Wide(argv[i]));
    const std::wstring line = QuotedCommandLine(args.data(), static_cast<int>(args.size()));

    // The directories the service writes in: its working directory (journal, temporary answer,
    // the log), the command directory, the answer directory, and the log's when -d puts it
    // elsewhere.
    std::vector<std::wstring> dirs{dir};
    for (const char* d : {CommandDir, AnswerDir})
        if (d != nullptr) dirs.push_back(FullPath(Wide(d)));
    const std::wstring log = FullPath(Wide(LogFileName));
    if (size_t slash = log.find_last_of(L"\\/"); slash != std::wstring::npos &&
                                                 log.substr(0, slash) != dir &&
                                                 log.substr(0, slash + 1) != dir)
        dirs.push_back(log.substr(0, slash));

    // Folders that are not there are named before anything is installed or granted.
    for (const std::wstring& d : dirs) {
        DWORD attributes = GetFileAttributesW(d.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return Refused("instala", name, Narrow(d) + ": " + SystemText(GetLastError()));
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Refused("instala", name, Narrow(d) + " no es una carpeta");
    }

    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return Refused("instala", name, SystemText(GetLastError()));
    const std::wstring wname = Wide(name);
    const std::wstring display = L"spooler " + wname;
    const std::wstring account = Wide(Account(name));
    ServiceHandle service(CreateServiceW(manager.get(), wname.c_str(), display.c_str(),
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, line.c_str(),
                                         nullptr, nullptr, nullptr, account.c_str(), nullptr));
    if (!service) return Refused("instala", name, SystemText(GetLastError()));
    std::wstring about = L"Envia al controlador fiscal los archivos de comandos de " +
                         (CommandDir != nullptr ? FullPath(Wide(CommandDir)) : dir);
    SERVICE_DESCRIPTIONW description{about.data()};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    // The account's own SID in the service's token, which the rights below name.
    SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_SERVICE_SID_INFO, &sid);

    const std::string sidText = ServiceAccountSid(name);
    PSID accountSid = nullptr;
    std::string failure;
    if (!ConvertStringSidToSidW(Wide(sidText).c_str(), &accountSid)) {
        failure = SystemText(GetLastError());
    } else {
        for (const std::wstring& d : dirs) {
            std::string reason = Grant(d, accountSid);
            if (!reason.empty()) {
                failure = "no se pudo dar permiso a " + Account(name) + " sobre " + Narrow(d) +
                          ": " + reason;
                break;
            }
        }
        // HTTP mode's token file: readable by the service's account too, which the check of the
        // file at start accepts as the program's own.
        if (failure.empty() && TokenFile != nullptr) {
            std::string reason =
                Grant(FullPath(Wide(TokenFile)), accountSid, FILE_GENERIC_READ, NO_INHERITANCE);
            if (!reason.empty())
                failure = "no se pudo dar permiso a " + Account(name) + " para leer " +
                          std::string(TokenFile) + ": " + reason;
        }
        LocalFree(accountSid);
    }
    if (!failure.empty()) {
        DeleteService(service.get());  // no service that could not write where it must
        return Refused("instala", name, failure);
    }
    printf("Servicio %s instalado (inicio automatico, cuenta %s):\n  %s\n", name.c_str(),
           Account(name).c_str(), Narrow(line).c_str());
    printf("%s puede leer, escribir y borrar en:\n", Account(name).c_str());
    for (const std::wstring& d : dirs) printf("  %s\n", Narrow(d).c_str());
    if (TokenFile != nullptr)
        printf("y leer el archivo de la clave %s\n", Narrow(FullPath(Wide(TokenFile))).c_str());
    printf("El registro va a %s. Iniciarlo: sc start %s\n", Narrow(log).c_str(), name.c_str());
    fflush(stdout);
    return 0;
}

int Remove(int argc, char* argv[]) {
    if (argc != 3) {
        printf("Uso: --remove-service nombre\n");
        PrintUsage(argv[0]);
    }
    const std::string name = ValidName(argv[2], argv[0]);
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return Refused("quita", name, SystemText(GetLastError()));
    ServiceHandle service(OpenServiceW(manager.get(), Wide(name).c_str(),
                                       DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return Refused("quita", name, SystemText(GetLastError()));
    // A running service is stopped first, and its process waited for: the file in flight is
    // finished or journaled before the service is gone.
    SERVICE_STATUS_PROCESS state{};
    DWORD size = 0;
    if (QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&state),
                             sizeof state, &size) &&
        state.dwCurrentState != SERVICE_STOPPED) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, state.dwProcessId);
        SERVICE_STATUS stopped{};
        if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &stopped) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            DWORD error = GetLastError();
            if (process != nullptr) CloseHandle(process);
            return Refused("quita", name, "no se detiene: " + SystemText(error));
        }
        if (process != nullptr) {
            DWORD waited = WaitForSingleObject(process, kStopHintMs);
            CloseHandle(process);
            if (waited != WAIT_OBJECT_0)
                return Refused("quita", name,
                               "no se detuvo en " + std::to_string(kStopHintMs / 1000) + " s");
        }
    }
    if (!DeleteService(service.get())) return Refused("quita", name, SystemText(GetLastError()));
    printf("Servicio %s quitado\n", name.c_str());
    fflush(stdout);
    return 0;
}

// ---- The run under the service manager ----

SERVICE_STATUS_HANDLE g_handle = nullptr;
std::wstring g_name;
std::wstring g_dir;
std::vector<char*> g_options;  // the spooler's own command line, the program first
std::atomic<bool> g_stopAsked{false};
std::atomic<int> g_exitStatus{0};    // what the spooler ended with, through SpoolerExit
std::atomic<bool> g_exiting{false};  // the spooler's exit hooks have run

void Report(DWORD state, DWORD win32Code, DWORD specific, DWORD waitHint) {
    static std::atomic<DWORD> checkPoint{0};  // the control handler's thread reports too
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    status.dwWin32ExitCode = win32Code;
    status.dwServiceSpecificExitCode = specific;
    status.dwWaitHint = waitHint;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++checkPoint;
    SetServiceStatus(g_handle, &status);
}

// The last of the exit hooks (registered before the spooler's own): the port is given back and
// the journal closed when the service manager hears that the service stopped. A stop that the
// manager asked for is a clean end; any other end gives its status as the service's own code.
void ReportStopped() {
    g_exiting = true;
    int status = g_stopAsked ? 0 : g_exitStatus.load();
    Report(SERVICE_STOPPED, status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR,
           static_cast<DWORD>(status), 0);
}

void RecordExit(int status) {
    g_exitStatus = status;
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
        g_stopAsked = true;
        Report(SERVICE_STOP_PENDING, NO_ERROR, 0, kStopHintMs);
        os::RequestTermination();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), OnServiceControl, nullptr);
    if (g_handle == nullptr) return;
    Report(SERVICE_START_PENDING, NO_ERROR, 0, 10000);
    if (!SetCurrentDirectoryW(g_dir.c_str())) {
        Report(SERVICE_STOPPED, GetLastError(), 0, 0);
        return;
    }
    os::RunAsService();
    SpoolerExitHook = RecordExit;
    atexit(ReportStopped);
    Report(SERVICE_RUNNING, NO_ERROR, 0, 0);
    int status = SpoolerMain(static_cast<int>(g_options.size()), g_options.data());
    exit(status);
}

int Run(int argc, char* argv[]) {
    if (argc < 4 || !ServiceNameValid(argv[2])) {
        printf(
            "Uso: --run-service nombre directorio opciones (lo usa el administrador de "
            "servicios)\n");
        PrintUsage(argv[0]);
    }
    g_name = Wide(argv[2]);
    g_dir = Wide(argv[3]);
    g_options.assign({argv[0]});
    g_options.insert(g_options.end(), argv + 4, argv + argc);
    SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        DWORD error = GetLastError();
        printf("--run-service es para el administrador de servicios: %s\n",
               SystemText(error).c_str());
        fflush(stdout);
        return 1;
    }
    // The dispatcher returns once the service has reported its stop, which the spooler's thread
    // does while it exits: the process ends there, with the spooler's status.
    if (g_exiting) Sleep(INFINITE);
    return 0;
}

}  // namespace

int ServiceCommand(int argc, char* argv[]) {
    if (argc < 2) return -1;
    if (strcmp(argv[1], "--install-service") == 0) return Install(argc, argv);
    if (strcmp(argv[1], "--remove-service") == 0) return Remove(argc, argv);
    if (strcmp(argv[1], "--run-service") == 0) return Run(argc, argv);
    return -1;
}

std::string ServiceAccountSid(const std::string& name) {
    // S-1-5-80 followed by the SHA-1 of the upper-cased name in UTF-16 (little-endian), read as
    // five 32-bit numbers.
    std::wstring upper = Wide(name);
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    std::vector<unsigned char> bytes;
    for (wchar_t c : upper) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    unsigned char digest[20] = {};
    DWORD digestSize = sizeof digest;
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    bool ok =
        CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
        CryptHashData(hash, bytes.data(), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0);
    if (hash != 0) CryptDestroyHash(hash);
    if (provider != 0) CryptReleaseContext(provider, 0);
    if (!ok) return std::string();
    std::string sid = "S-1-5-80";
    for (int i = 0; i < 5; ++i) {
        unsigned long part = digest[4 * i] | (digest[4 * i + 1] << 8) | (digest[4 * i + 2] << 16) |
                             (static_cast<unsigned long>(digest[4 * i + 3]) << 24);
        sid += "-" + std::to_string(part);
    }
    return sid;
}

std::wstring QuotedCommandLine(const std::wstring* args, int count) {
    std::wstring line;
    for (int i = 0; i < count; ++i) {
        const std::wstring& arg = args[i];
        if (i > 0) line += L' ';
        if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos && i > 0) {
            line += arg;
            continue;
        }
        // Quoted: backslashes are literal but before a quote, where they are doubled, and a quote
        // is escaped with one.
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"')
                line.append(2 * backslashes + 1, L'\\');
            else
                line.append(backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}
