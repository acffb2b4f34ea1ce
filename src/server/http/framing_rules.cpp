/*
 * Decides from the head alone whether a request's body length is unambiguous, and spots the
 * closing chunk of a chunked body. checkFraming walks the field lines once, while
 * readContentLength and readCodings note facts in one Framing, and judges only after the last
 * line, so the order of the fields does not matter. It counts on each line ending in CRLF, so the
 * head must have passed HeadScanner first.
 */
#include "framing_rules.hpp"

#include <cstdint>
#include <limits>

#include "head_scanner.hpp"
#include "kw/server/http/http_message.hpp"

namespace kw::server {

namespace {

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The name, with "_" read as "-", equals `wanted` ignoring letter case.
bool equalsWithUnderscores(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lowerAscii(name[i] == '_' ? '-' : name[i]) != lowerAscii(wanted[i])) return false;
    return true;
}

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";

struct Framing {
    // Counts fields, not distinct values: two equal Content-Length lines are refused as well.
    int contentLengths = 0;
    bool lengthIsNoNumber = false;  // a value without any digit
    bool lengthMalformed = false;   // digits with anything else, or an overflow
    bool transferEncoding = false;
    bool codingsMalformed = false;
    // Adds up over all Transfer-Encoding fields, so "chunked" in two separate fields gives 2, as a
    // list of two does.
    int chunked = 0;
    bool unknownCoding = false;
    bool lookalikeName = false;
};

void readContentLength(std::string_view value, Framing& f) {
    ++f.contentLengths;
    bool anyDigit = false, onlyDigits = !value.empty();
    std::uint64_t n = 0;
    for (char c : value) {
        if (!isDigit(c)) {
            onlyDigits = false;
            continue;
        }
        anyDigit = true;
        const auto d = std::uint64_t(c - '0');
        // Tested before the multiplication, which would wrap: at n = 1844674407370955161 a further
        // 5 still fits, a further 6 does not. The number itself is not passed on.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) onlyDigits = false;  // overflow
        n = n * 10 + d;
    }
    if (!anyDigit) f.lengthIsNoNumber = true;
    else if (!onlyDigits) f.lengthMalformed = true;
}

void readCodings(std::string_view value, Framing& f) {
    f.transferEncoding = true;
    for (;;) {
        std::size_t comma = value.find(',');
        std::string_view coding = trimOws(value.substr(0, comma));
        bool token = !coding.empty();
        for (char c : coding) token = token && isTokenByte(static_cast<unsigned char>(c));
        if (!token) f.codingsMalformed = true;
        else if (equalsIgnoreCase(coding, "chunked")) ++f.chunked;
        else f.unknownCoding = true;
        // Leaving only after the piece was checked means that the empty one behind a closing comma
        // is seen: "chunked," is malformed.
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

FramingVerdict checkFraming(std::string_view head) {
    using Kind = FramingVerdict::Kind;
    std::size_t lineEnd = head.find("\r\n");
    const bool http10 = head.substr(0, lineEnd).ends_with("HTTP/1.0");
    Framing f;
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        std::string_view line = head.substr(at, end - at);
        at = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the blank line
        std::string_view name = line.substr(0, colon), value = trimOws(line.substr(colon + 1));
        if (equalsIgnoreCase(name, kContentLength)) readContentLength(value, f);
        else if (equalsIgnoreCase(name, kTransferEncoding)) readCodings(value, f);
        else if (name.find('_') != std::string_view::npos &&
                 (equalsWithUnderscores(name, kContentLength) || equalsWithUnderscores(name, kTransferEncoding)))
            f.lookalikeName = true;
    }
    // Comes first, so a value such as "abc" yields close whatever else was noted; "12a" has digits
    // and gets 400 below.
    if (f.lengthIsNoNumber) return {Kind::close, 0};
    if (f.lookalikeName || f.lengthMalformed || f.contentLengths > 1) return {Kind::refuse, 400};
    if (!f.transferEncoding) return {};
    // Judged before unknown codings: "gzip" beside a Content-Length gets 400, not 501.
    if (http10 || f.contentLengths > 0 || f.codingsMalformed || f.chunked > 1) return {Kind::refuse, 400};
    if (f.unknownCoding || f.chunked == 0) return {Kind::refuse, 501};
    return {};
}

bool startsLastChunk(std::string_view pending) {
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    std::size_t zeros = 0;
    while (zeros < pending.size() && pending[zeros] == '0') ++zeros;
    if (zeros == 0) return false;
    if (zeros == pending.size()) return true;
    const char next = pending[zeros];
    // A further hex digit makes the size non-zero: "0A" is 10, while "000" followed by CR or ";"
    // is the last chunk.
    return !isDigit(next) && !((next >= 'a' && next <= 'f') || (next >= 'A' && next <= 'F'));
}

}  // namespace kw::server
