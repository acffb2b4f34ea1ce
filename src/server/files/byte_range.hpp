#pragma once
// The Range request header rule for static files: only the first range of a
// "bytes" list is served; other units are ignored.
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::server {

struct RangeAnswer {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t start = 0;   // first byte sent (partial)
    std::uint64_t length = 0;  // bytes sent (partial)
    // The Content-Range header of a partial (or unsatisfiable) answer; the name's
    // spelling differs between the two partial forms. Empty name: no header.
    std::string headerName;
    std::string headerValue;
};

// Applies the header value to a file of `size` bytes (size > 0).
//   bytes=S-E  -> S..min(E, size-1); E before S -> unsatisfiable
//   bytes=S-   -> S..size-1; S at or beyond the end -> unsatisfiable, "bytes */SIZE"
//   bytes=-N   -> the last min(N, size) bytes; N <= 0 -> whole file
// Non-numeric start reads as 0, non-numeric end as the last byte.
RangeAnswer applyRange(std::string_view header, std::uint64_t size);

}  // namespace kw::server
