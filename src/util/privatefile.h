// Whether a file that holds a secret (an access token, a private key) is its owner's alone:
// privatefile_posix.cpp (the owner is this user, and neither group nor others have any right)
// and privatefile_windows.cpp (its access list lets nobody read it but its owner, SYSTEM and the
// Administrators).
#pragma once
#include <string>

namespace os {

// The file open as fd, named path in the message. False with *error naming the file, who else
// may read it and what to do.
bool OwnerAloneMayRead(int fd, const std::string& path, std::string* error);

}  // namespace os
