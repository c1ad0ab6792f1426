// HTTP mode's transport without sockets: parsing and judging a request, writing a reply.
#include "spooler/http_wire.h"

#include <strings.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "util/escape.h"

namespace httpmode {

namespace http = boost::beast::http;

namespace {

// Turns what a Beast parser has read into verdicts and a Request, and a Reply into the bytes to
// send, keeping no state between calls. For each request a session sets the limits on a fresh
// parser, judges the header, answers an expected "100 Continue", reads the body and only then
// takes the request out. A failed read or a bad verdict goes through Refusal instead, and both
// kinds of reply end in Serialize. Header names are compared here without regard to case.
bool SameName(std::string_view a, std::string_view b) {
    return boost::beast::iequals(a, b);
}

// Header text as one line: bytes that would end or split it are left out.
std::string OneLine(std::string_view text) {
    // The value "a\r\nX: b" comes out as "aX: b", so text from a reply cannot start a header of
    // its own.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

// Strips spaces and tabs at the ends only: " chunked\t" has a = 1 and b = 7, which gives the 7
// characters "chunked". Blank text gives an empty string.
std::string Trimmed(std::string_view text) {
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string_view::npos) return "";
    size_t b = text.find_last_not_of(" \t");
    return std::string(text.substr(a, b - a + 1));
}

}  // namespace

size_t Request::Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& h : headers) n += SameName(h.first, name) ? 1 : 0;
    return n;
}

// The first match wins when a header is repeated. An absent header and an empty one both give "";
// Count tells them apart.
std::string Request::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (SameName(h.first, name)) return h.second;
    return "";
}

// Replaces the first match, keeping its place and the spelling of its name; further headers of the
// same name stay as they are.
void Reply::Set(const std::string& name, const std::string& value) {
    for (auto& h : headers)
        if (SameName(h.first, name)) {
            h.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

namespace wire {

// Must run before the parser's first read, for the limits to cover the whole request.
void Limit(Parser& parser, size_t headerLimit, size_t bodyLimit) {
    parser.header_limit(static_cast<std::uint32_t>(headerLimit));
    parser.body_limit(bodyLimit);  // counts a chunked body's chunks as they come
}

Verdict ReadFailed(const boost::system::error_code& error) {
    // Any Beast HTTP error would do here, as only its category is compared. The check must precede
    // the switch, because the same number means something else in another category.
    if (error.category() != http::make_error_code(http::error::bad_target).category())
        return {-1, error.message()};  // the connection's own trouble: nothing to answer
    switch (static_cast<http::error>(error.value())) {
    // The client closed the connection before or within a request, so there is no complete request
    // to answer.
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::short_read: return {-1, error.message()};
    // The texts quote the default limits, even for a parser that was given smaller ones.
    case http::error::header_limit:
        return {431,
                "Los encabezados del pedido superan " + std::to_string(HeaderLimit) + " bytes"};
    case http::error::body_limit:
        return {413, "El pedido supera " + std::to_string(BodyLimit) + " bytes"};
    case http::error::multiple_content_length:
        return {400, "Content-Length repetido con valores distintos"};
    case http::error::bad_content_length: return {400, "Content-Length no valido"};
    case http::error::bad_transfer_encoding:
        return {400, "Transfer-Encoding no valido, o junto a Content-Length"};
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension: return {400, "Cuerpo en trozos (chunked) mal formado"};
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version: return {400, "Linea de pedido no valida"};
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_obs_fold: return {400, "Encabezado no valido"};
    default: return {400, "Pedido HTTP no valido"};
    }
}

Verdict JudgeHeader(const Parser& parser) {
    const auto& fields = parser.get();
    // Counts header lines, not codings: "gzip, chunked" on one line counts as 1 and is refused by
    // the comparison, while two lines of "chunked" are refused by the count.
    size_t codings = fields.count(http::field::transfer_encoding);
    // Only "chunked" is understood: any other coding would hand the handler bytes it cannot
    // read, or leave the body to be taken for the next request.
    if (codings > 1 ||
        (codings == 1 && !SameName(Trimmed(fields[http::field::transfer_encoding]), "chunked")))
        return {501, "Transfer-Encoding no soportado: solo chunked"};
    return {};
}

bool ExpectsContinue(const Parser& parser) {
    const auto& message = parser.get();
    // Beast writes HTTP/1.1 as 11, so the header is ignored from a 1.0 client, which does not know
    // interim replies.
    return message.version() >= 11 &&
           SameName(Trimmed(message[http::field::expect]), "100-continue");
}

Request TakeRequest(Parser& parser, const std::string& remoteAddr) {
    // Empties the parser, so whatever else is needed from its message, such as keep-alive or the
    // method, must be read before this call.
    auto message = parser.release();
    Request r;
    r.method = std::string(message.method_string());
    std::string_view target = message.target();
    size_t q = target.find('?');
    // Splits at the first '?': "/a?b?c" gives path "/a" and query "b?c". Without one, q is npos
    // and the whole target is the path. Nothing is percent-decoded.
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    // Repeated headers stay separate entries in the order received, which Count relies on.
    for (const auto& field : message)
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = std::move(message.body());
    r.remoteAddr = remoteAddr;
    return r;
}

std::string Serialize(const Reply& reply, bool close, bool head) {
    // A status outside 200 to 599 goes out as 500; a 1xx would leave the client waiting for the
    // final reply.
    int status = reply.status >= 200 && reply.status <= 599 ? reply.status : 500;
    std::string_view reason = http::obsolete_reason(http::int_to_status(status));
    if (reason.find('<') != std::string_view::npos) reason = {};  // "<unknown-status>"
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    auto line = [&out](std::string_view name, std::string_view value) {
        out += OneLine(name);
        out += ": ";
        out += OneLine(value);
        out += "\r\n";
    };
    for (const auto& [name, value] : reply.headers) {
        // The framing is the transport's.
        if (SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") ||
            SameName(name, "Connection") ||
            (SameName(name, "Content-Type") && !reply.contentType.empty()))
            continue;
        // A Content-Type among the headers gets here only when contentType is empty, so the two
        // never both appear.
        line(name, value);
    }
    bool bodied = status != 204 && status != 304;  // these two never carry a body
    if (!reply.contentType.empty() && bodied) line("Content-Type", reply.contentType);
    // Written for HEAD too, with the size of the body that is then left out.
    if (bodied) line("Content-Length", std::to_string(reply.body.size()));
    if (close) line("Connection", "close");
    out += "\r\n";
    if (!head && bodied) out += reply.body;
    return out;
}

Reply Refusal(const ServerOptions& options, int status, const std::string& reason) {
    Reply reply;
    if (options.errorReply) {
        reply = options.errorReply(status, reason);
    } else {
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = reason + "\n";
    }
    // Set last, so that the program's form of the error cannot change the status the transport
    // chose.
    reply.status = status;
    return reply;
}

std::string RequestLine(const Parser& parser) {
    // A request can be refused before its header is whole, and the message must not be read until
    // then; the caller logs without it.
    if (!parser.is_header_done()) return "";
    const auto& message = parser.get();
    return util::ShowControls(message.method_string()) + " " + util::ShowControls(message.target());
}

}  // namespace wire
}  // namespace httpmode
