// A secret's file on Windows: its access list (read from the open handle, so that it is the list
// of the file that will be read) is walked; an entry that allows reading to anyone but the file's
// owner, the account the program runs as, SYSTEM and the Administrators refuses it, as does a
// missing list (everybody may read).
// Entries that deny are not weighed: a file refused for a reader that a denial would stop is made
// right with one command, and a file let through wrongly would give the secret away.
#include "util/privatefile.h"

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "util/privatefile_windows.h"
#include "util/win32.h"

namespace os {

namespace win {

namespace {

// The account's name where the system knows it, and the SID's text form: "DOMINIO\nombre (S-...)".
std::string Who(PSID sid) {
    std::string text;
    LPWSTR sidText = nullptr;
    if (ConvertSidToStringSidW(sid, &sidText)) {
        text = Narrow(sidText);
        LocalFree(sidText);
    }
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        std::string account = domainSize > 0 && domain[0] != L'\0'
                                  ? Narrow(domain) + "\\" + Narrow(name)
                                  : Narrow(name);
        text = account + " (" + text + ")";
    }
    return text;
}

}  // namespace

bool OwnerAloneMayRead(PSECURITY_DESCRIPTOR descriptor, std::string* reader, PSID self) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
        *reader = "no se pudo leer su lista de permisos: " + SystemText(GetLastError());
        return false;
    }
    if (!present || dacl == nullptr) {
        *reader = "no tiene lista de permisos: cualquiera puede leerlo";
        return false;
    }
    const ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        auto* header = static_cast<ACE_HEADER*>(entry);
        // Entries only for what is created inside (a folder's) do not apply to the file itself.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & reading) == 0) continue;
        PSID sid = &allowed->SidStart;
        if ((owner != nullptr && EqualSid(sid, owner)) ||
            (self != nullptr && EqualSid(sid, self)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        *reader = "tambien puede leerlo " + Who(sid);
        return false;
    }
    return true;
}

}  // namespace win

bool OwnerAloneMayRead(int fd, const std::string& path, std::string* error) {
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetSecurityInfo(handle, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, nullptr, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) {
        *error = path + ": no se pudo leer su lista de permisos: " + win::SystemText(rc);
        return false;
    }
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, LocalFree);
    // The account this program runs as (under a service, the service's own).
    std::vector<BYTE> user;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
            user.clear();
        CloseHandle(token);
    }
    PSID self = user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::string reader;
    if (win::OwnerAloneMayRead(descriptor, &reader, self)) return true;
    *error = path + ": " + reader +
             "; solo su dueño, la cuenta de este programa, SYSTEM y los Administradores deben "
             "poder leerlo (icacls ARCHIVO /inheritance:r /grant:r %USERNAME%:F lo deja solo "
             "para este usuario)";
    return false;
}

}  // namespace os
