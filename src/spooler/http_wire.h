// HTTP mode's transport, the part that does not touch sockets: how a request is parsed and
// judged, and how a reply is written. The server reads with it; the fuzz target feeds it bytes.
#pragma once
#include <string>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "spooler/http_server.h"

namespace httpmode::wire {

using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser for one request, with the header and body limits (smaller ones for the fuzz target).
void Limit(Parser& parser, size_t headerLimit = HeaderLimit, size_t bodyLimit = BodyLimit);

// What becomes of a request: status 0 when it may go on, else the transport's refusal with its
// status and reason (or -1: the connection ended or failed, nothing is answered).
struct Verdict {
    int status = 0;
    std::string reason;
};
// After a failed read: the refusal the error calls for.
Verdict ReadFailed(const boost::system::error_code& error);
// After the headers: framing this server does not take.
Verdict JudgeHeader(const Parser& parser);
// Whether the client waits for "100 Continue" before it sends the body.
bool ExpectsContinue(const Parser& parser);
// The request read, for the handler; takes the message out of the parser.
Request TakeRequest(Parser& parser, const std::string& remoteAddr);
// The reply as the bytes of one write: status line, headers, Content-Length, and the body
// unless the request was HEAD (none at all with 204 or 304). close: the connection ends after
// it.
std::string Serialize(const Reply& reply, bool close, bool head);
// A refusal of the transport's own, through the program's form when it gives one.
Reply Refusal(const ServerOptions& options, int status, const std::string& reason);
// The start of a request for a log line: method and target, control bytes shown escaped.
std::string RequestLine(const Parser& parser);

}  // namespace httpmode::wire
