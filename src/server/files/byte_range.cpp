/*
 * Parses a Range value into its first and last texts, then settles on a whole, partial or
 * unsatisfiable answer. A text before the dash selects a start-based range, an empty one a range
 * counted from the end. A value that matches neither form leaves the default answer, the whole
 * file.
 */
#include "byte_range.hpp"

#include <charconv>
#include <optional>

#include "text_util.hpp"

namespace kw::server {

namespace {

// Whole text as a signed decimal integer (optional sign), or nothing.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters and numbers too large for 64 bits both give nothing, and the caller's
    // default applies.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeAnswer applyRange(std::string_view header, std::uint64_t size) {
    RangeAnswer answer;
    auto eq = header.find('=');
    if (eq == std::string_view::npos) return answer;
    if (upperAscii(trimBlanks(header.substr(0, eq))) != "BYTES") return answer;
    std::string_view ranges = header.substr(eq + 1);
    std::string_view first, last;
    if (auto dash = ranges.find('-'); dash != std::string_view::npos) {
        first = trimBlanks(ranges.substr(0, dash));
        std::string_view after = ranges.substr(dash + 1);
        // Cuts at the comma, so "0-4,10-14" yields 0 and 4.
        last = trimBlanks(after.substr(0, after.find(',')));
    } else {
        // Without a dash, "bytes=5" is read like "bytes=5-": last stays empty and the end defaults
        // to the last byte.
        first = trimBlanks(ranges.substr(0, ranges.find(',')));
    }

    const std::int64_t fileSize = std::int64_t(size);
    if (!first.empty()) {
        std::int64_t start = parseInteger(first).value_or(0);
        std::int64_t end = parseInteger(last).value_or(fileSize - 1);
        // Has to come before the comparison of end and start: "bytes=1000-" on 1000 bytes has the
        // default end 999, and would otherwise get the answer without a header.
        if (start >= fileSize) {
            answer.kind = RangeAnswer::Kind::unsatisfiable;
            answer.headerName = "Content-Range";
            answer.headerValue = "bytes */" + std::to_string(size);
            return answer;
        }
        if (end < start) {
            answer.kind = RangeAnswer::Kind::unsatisfiable;
            return answer;
        }
        // For 1000 bytes, "bytes=200-5000" ends at 999 and has the length 999 - 200 + 1 = 800.
        if (end > fileSize - 1) end = fileSize - 1;
        answer.kind = RangeAnswer::Kind::partial;
        answer.start = std::uint64_t(start);
        answer.length = std::uint64_t(end - start + 1);
        answer.headerName = "Content-Range";
        answer.headerValue = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
        return answer;
    }
    std::int64_t n = parseInteger(last).value_or(-1);
    if (n <= 0) return answer;
    // "bytes=-300" of 1000 bytes starts at 700 and gives "bytes 700-999/1000"; a larger N than the
    // file starts at 0.
    if (n > fileSize) n = fileSize;
    answer.kind = RangeAnswer::Kind::partial;
    answer.start = std::uint64_t(fileSize - n);
    answer.length = std::uint64_t(n);
    answer.headerName = "CONTENT-RANGE";
    answer.headerValue =
        "bytes " + std::to_string(fileSize - n) + "-" + std::to_string(fileSize - 1) + "/" + std::to_string(size);
    return answer;
}

}  // namespace kw::server
