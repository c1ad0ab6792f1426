// HTTP mode's access beside what http.h declares: the credentials a request carries.
#pragma once
#include <string>

#include "spooler/http_server.h"

namespace httpmode {

// Whether the request carries the token: "Authorization: Bearer TOKEN", or HTTP Basic with any
// user name and the token as the password (what a browser asks for); the scheme in any case.
bool Authorized(const Request& request, const std::string& token);

}  // namespace httpmode
