// The judgement of privatefile_windows.cpp on a security descriptor of any origin, for its tests.
#pragma once
#include <windows.h>

#include <string>

namespace os::win {

// Whether the descriptor's access list lets nobody read but its owner, SYSTEM (S-1-5-18), the
// Administrators (S-1-5-32-544) and self, the account the program runs as when given (a service's
// own account, to which its installation gave the file). False with *reader saying why not: the
// first other who may ("tambien puede leerlo Todos (S-1-1-0)"), or that it has no list at all.
bool OwnerAloneMayRead(PSECURITY_DESCRIPTOR descriptor, std::string* reader, PSID self = nullptr);

}  // namespace os::win
