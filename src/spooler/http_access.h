// HTTP mode's access beside what http.h declares: the credentials a request carries, and the
// reading of the files that hold secrets.
#pragma once
#include <cstddef>
#include <string>

#include "spooler/http_server.h"

namespace httpmode {

// Whether the request carries the token: "Authorization: Bearer TOKEN", or HTTP Basic with any
// user name and the token as the password (what a browser asks for); the scheme in any case.
bool Authorized(const Request& request, const std::string& token);

// The bytes of a regular file (never through a link, never waiting on a FIFO), at most limit of
// them; private: its owner's alone, as the platform judges it (os::OwnerAloneMayRead). false with
// *error naming the file and the reason.
bool ReadFileChecked(const char* path, bool privateFile, size_t limit, std::string* bytes,
                     std::string* error);

}  // namespace httpmode
