#pragma once
// How a request's body is framed, decided from its head alone and strictly
// (RFC 9112 §6): exactly one way or none, so that no reader in front of the
// server can take a different body length than the server does.
//
//   Transfer-Encoding: the codings are a list of tokens; the only one known is
//     "chunked", which must be the single coding. An unknown coding: 501. Two
//     "chunked", a malformed list, Content-Length beside it, or HTTP/1.0: 400.
//   Content-Length: one field, one value, decimal digits only, no overflow;
//     anything else: 400 (a value without a single digit is no number at
//     all: closed without an answer).
//   A field whose name reads as either of the two once "_" is taken for "-"
//   (some proxies do): 400.
#include <cstddef>
#include <string_view>

namespace kw::server {

struct FramingVerdict {
    enum class Kind { ok, close, refuse };
    Kind kind = Kind::ok;
    int status = 0;  // refuse: 400 or 501
};

// `head` is a complete head that HeadScanner accepted.
FramingVerdict checkFraming(std::string_view head);

// True when the unparsed bytes of a chunked body (optionally starting with the
// CRLF that ends the previous chunk's data) begin with the last chunk, whose
// size is zero: what follows is the trailer.
bool startsLastChunk(std::string_view pending);

}  // namespace kw::server
