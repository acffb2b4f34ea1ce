// Applies arbitrary Range header values to files of arbitrary sizes. Input: the
// file size as decimal digits up to the first line feed, then the header value.
// Checked: a partial answer lies inside the file and is not empty, its
// Content-Range names exactly that region and the size; an unsatisfiable answer
// names the size when it names anything; a whole answer has no header.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_range.hpp"
#include "kw/fuzz/require.hpp"
#include "kw/server/http/http_message.hpp"

namespace {

using kw::fuzz::require;

using kw::server::equalsIgnoreCase;
using kw::server::RangeAnswer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t eol = input.find('\n');
    if (eol == std::string_view::npos) return 0;
    std::uint64_t fileSize = 0;
    auto [end, ec] = std::from_chars(input.data(), input.data() + eol, fileSize);
    // A file is at least one byte and its size fits an off_t.
    if (ec != std::errc() || end != input.data() + eol || fileSize == 0 || fileSize > INT64_MAX) return 0;
    std::string_view header = input.substr(eol + 1);

    RangeAnswer a = kw::server::applyRange(header, fileSize);
    const std::string sizeText = std::to_string(fileSize);
    switch (a.kind) {
        case RangeAnswer::Kind::whole:
            require(a.headerName.empty() && a.headerValue.empty(), "a whole answer with a header");
            break;
        case RangeAnswer::Kind::partial:
            require(a.length > 0, "an empty partial answer");
            require(a.start < fileSize && a.length <= fileSize - a.start, "a partial answer outside the file");
            require(equalsIgnoreCase(a.headerName, "Content-Range"), "a partial answer without Content-Range");
            require(a.headerValue == "bytes " + std::to_string(a.start) + "-" + std::to_string(a.start + a.length - 1) +
                                         "/" + sizeText,
                    "Content-Range does not name the region sent");
            break;
        case RangeAnswer::Kind::unsatisfiable:
            require(a.headerName.empty() || a.headerValue == "bytes */" + sizeText,
                    "an unsatisfiable answer names something else than the size");
            break;
    }
    return 0;
}
