// HTTP mode's access beside what http.h declares: the credentials a request carries, and the
// files that HTTPS needs.
#pragma once
#include <string>

#include "spooler/http_server.h"

namespace httpmode {

// Whether the request carries the token: "Authorization: Bearer TOKEN", or HTTP Basic with any
// user name and the token as the password (what a browser asks for); the scheme in any case.
bool Authorized(const Request& request, const std::string& token);

// The certificate chain and its private key for HTTPS, as PEM text, read and checked: both
// given, the key a regular file of this user that nobody else may read, the certificate a
// certificate, the key one without a pass phrase and the certificate's own. false with *error
// naming the file and the reason.
bool ReadTlsFiles(const char* certificateFile, const char* keyFile, std::string* certificatePem,
                  std::string* keyPem, std::string* error);

}  // namespace httpmode
