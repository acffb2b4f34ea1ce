// An HTTP/1.x reply as tests see it, and the parser that cuts one reply off the
// front of the bytes a connection has received.
//
// Contract: the parser is strict about framing, because that is what the
// listener tests check. The status line must be "HTTP/1.x NNN[ reason]" and every
// header line must hold a colon. The body is framed as HTTP/1.1 frames a reply:
// none for a HEAD request and for 1xx, 204 and 304; otherwise chunked transfer
// coding (decoded, trailer fields joining the headers), else Content-Length,
// else everything up to the close of the connection. Content codings such as
// gzip are left as they are.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kw::test_support {

struct HttpReply {
    int status = 0;
    std::string reason;
    std::string head;  // the status line and header lines as received, each with its CRLF
    std::multimap<std::string, std::string> headers;  // names lower-cased, values trimmed
    std::string body;                                 // after the transfer coding is undone

    // The value of the first header of this lower-case name: "" when there is none.
    std::string header(const std::string& lowerName) const;
    // The same, telling a missing header from an empty one.
    std::optional<std::string> findHeader(const std::string& lowerName) const;
};

// Whether the reply answers a HEAD request: its head then announces a body that
// never comes.
enum class ReplyTo { request, headRequest };

struct ReplyParse {
    enum class Outcome { complete, incomplete, invalid };
    Outcome outcome = Outcome::incomplete;
    HttpReply reply;           // set when complete
    std::size_t consumed = 0;  // bytes of the input the reply took, when complete
};

// Parses the reply at the start of bytes. closed: no more bytes will come, so a
// body framed by the close ends with the input (and any other reply that lacks
// bytes stays incomplete).
ReplyParse parseReply(std::string_view bytes, ReplyTo to = ReplyTo::request, bool closed = false);

}  // namespace kw::test_support
