// HTTP mode's transport reading requests from hostile bytes: they arrive in pieces of sizes the
// input chooses, are read as the server reads them (header, then body, one request after another
// on a kept connection; limits made small so that short inputs reach them), judged as the server
// judges them, and every request taken or refused is answered as the server writes its reply,
// which must read back as exactly one reply with the status and body given.
//
// Input: a byte choosing the pieces' size and the limits, then the bytes of the connection.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "spooler/http_wire.h"

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// The connection's bytes, handed out in pieces as a socket would.
class Pieces {
public:
    Pieces(const uint8_t* data, size_t size, size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    template <class Buffers>
    size_t read_some(const Buffers& buffers, error_code& ec) {
        if (pos_ == size_) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        size_t n = boost::asio::buffer_copy(
            buffers, boost::asio::buffer(data_ + pos_, std::min(piece_, size_ - pos_)));
        pos_ += n;
        return n;
    }
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t pos_ = 0;
};

bool OneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The reply as written must read back as one whole reply, nothing after it.
void ReadsBack(const httpmode::Reply& reply, bool close, bool head) {
    std::string out = httpmode::wire::Serialize(reply, close, head);
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    parser.body_limit(out.size());
    parser.eager(true);
    error_code ec;
    size_t used = 0;
    while (!ec && !parser.is_done() && used < out.size()) {
        size_t n = parser.put(boost::asio::buffer(out.data() + used, out.size() - used), ec);
        if (n == 0 && !ec) break;
        used += n;
    }
    if (ec || !parser.is_done() || used != out.size()) std::abort();
    const auto& got = parser.get();
    bool bodied = got.result_int() != 204 && got.result_int() != 304;
    if (got.result_int() != static_cast<unsigned>(reply.status)) std::abort();
    if (got.body() != (head || !bodied ? "" : reply.body)) std::abort();
    if (got.keep_alive() == close) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + (data[0] & 0x0F) * 17;
    const size_t headerLimit = 128 + (data[0] >> 4) * 64;
    const size_t bodyLimit = (data[0] >> 4) * 48;
    Pieces stream(data + 1, size - 1, piece);
    boost::beast::flat_buffer buffer;
    httpmode::ServerOptions options;  // the transport's own form of a refusal
    static const int statuses[] = {200, 201, 202, 204, 400, 401, 404, 409, 413, 500, 503};
    for (int n = 0; n < 64; ++n) {
        httpmode::wire::Parser parser;
        httpmode::wire::Limit(parser, headerLimit, bodyLimit);
        error_code ec;
        http::read_header(stream, buffer, parser, ec);
        httpmode::wire::Verdict verdict;
        if (!ec) {
            verdict = httpmode::wire::JudgeHeader(parser);
            if (verdict.status == 0) {
                httpmode::wire::ExpectsContinue(parser);
                if (!parser.is_done()) http::read(stream, buffer, parser, ec);
            }
        }
        if (ec) verdict = httpmode::wire::ReadFailed(ec);
        if (verdict.status != 0) {
            if (verdict.status < 0) break;  // the connection ended: nothing to answer
            if (verdict.status < 400 || verdict.status > 599 || verdict.reason.empty())
                std::abort();
            if (!OneLine(httpmode::wire::RequestLine(parser))) std::abort();
            ReadsBack(httpmode::wire::Refusal(options, verdict.status, verdict.reason), true,
                      false);
            break;
        }
        bool keep = parser.get().keep_alive();
        bool head = parser.get().method() == http::verb::head;
        httpmode::Request request = httpmode::wire::TakeRequest(parser, "127.0.0.1");
        if (request.body.size() > bodyLimit) std::abort();
        if (request.method.empty() || !OneLine(request.path) || !OneLine(request.query))
            std::abort();
        for (const auto& [name, value] : request.headers)
            if (name.empty() || !OneLine(name) || !OneLine(value)) std::abort();
        // A reply that quotes outside text in its headers, as a handler may.
        httpmode::Reply reply;
        reply.status = statuses[(request.body.size() + n) % std::size(statuses)];
        reply.contentType = "text/plain";
        reply.body = request.body;
        reply.Set("Location", request.path);
        reply.Set("X-Query", request.query);
        for (const auto& [name, value] : request.headers) reply.headers.emplace_back(name, value);
        ReadsBack(reply, !keep, head);
        if (!keep) break;
    }
    return 0;
}
