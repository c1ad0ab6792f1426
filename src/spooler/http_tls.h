// HTTPS in HTTP mode: the build's TLS (http_tls_openssl.cpp), or none (http_tls_none.cpp: the
// Windows build, which has no OpenSSL of its own; there -C and -K are refused).
#pragma once
#include <string>

namespace httpmode {

// Why this build has no HTTPS (-C and -K are then refused with it, as a usage error), or null
// when it has.
extern const char* const TlsMissing;

// The certificate chain and its private key for HTTPS, as PEM text, read and checked: both
// given, the key a regular file that only its owner may read, the certificate a certificate, the
// key one without a pass phrase and the certificate's own. false with *error naming the file and
// the reason.
bool ReadTlsFiles(const char* certificateFile, const char* keyFile, std::string* certificatePem,
                  std::string* keyPem, std::string* error);

}  // namespace httpmode
