/*
 * Parses the first HTTP/1.x reply in a byte buffer and tells how many bytes it takes up.
 * parseReply looks for the end of the head, reads the status line and fields, and then picks the
 * body framing: none, chunked, up to the close, or counted. It keeps no state between calls, so a
 * caller with an incomplete reply parses the whole buffer again when more bytes have arrived.
 * Faulty framing is reported as invalid, which more bytes would not cure.
 */
#include "kw/test_support/http_reply.hpp"

#include <cctype>

namespace kw::test_support {

namespace {

using Outcome = ReplyParse::Outcome;

constexpr std::string_view kCrlf = "\r\n";

// Field names and transfer codings are compared ignoring case, so both are brought to this form
// first.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x NNN[ reason]".
bool parseStatusLine(std::string_view line, HttpReply& reply) {
    // The shortest line is 12 characters: 7 for the fixed start, one for the minor version, a
    // space and three digits.
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') return false;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11])) return false;
    // Stops a longer number from passing as its first three digits: 2000 is refused.
    if (line.size() > 12 && line[12] != ' ') return false;
    reply.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    reply.reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    return true;
}

// Header lines, each ending in CRLF, up to an empty line or the end of block.
bool parseFields(std::string_view block, HttpReply& reply) {
    while (!block.empty()) {
        std::size_t end = block.find(kCrlf);
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
        std::size_t colon = line.find(':');
        // A colon in first place means a field without a name.
        if (colon == 0 || colon == std::string_view::npos) return false;
        // A repeated name adds another entry and does not replace the first, which declaredLength
        // needs to compare them.
        reply.headers.emplace(lowerAscii(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
    }
    return true;
}

// The Content-Length: digits only, and the same in every such header.
bool declaredLength(const HttpReply& reply, std::size_t& length) {
    // The caller must have made sure that the header is present: first is dereferenced without a
    // check.
    auto [first, last] = reply.headers.equal_range("content-length");
    const std::string& text = first->second;
    // At most 18 digits stay below 10 to the power 18, so the sum fits a 64-bit size.
    if (text.empty() || text.size() > 18) return false;
    for (auto it = first; it != last; ++it)
        if (it->second != text) return false;
    length = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        length = length * 10 + std::size_t(c - '0');
    }
    return true;
}

// Chunked is the last transfer coding.
bool isChunked(const HttpReply& reply) {
    std::string codings = lowerAscii(reply.header("transfer-encoding"));
    std::size_t comma = codings.rfind(',');
    // For "gzip, Chunked" the part after the last comma is " chunked", and trimming makes it
    // match.
    return trimBlanks(std::string_view(codings).substr(comma == std::string::npos ? 0 : comma + 1)) == "chunked";
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes chunked transfer coding from the start of in: appends the data to the
// body and the trailer fields to the headers, and sets consumed.
Outcome decodeChunked(std::string_view in, HttpReply& reply, std::size_t& consumed) {
    std::size_t at = 0;
    for (;;) {
        std::size_t lineEnd = in.find(kCrlf, at);
        if (lineEnd == std::string_view::npos) return Outcome::incomplete;
        std::string_view sizeText = in.substr(at, lineEnd - at);
        sizeText = trimBlanks(sizeText.substr(0, sizeText.find(';')));  // chunk extensions ignored
        // 15 hex digits stay below 2 to the power 60, so neither the size nor the offsets computed
        // from it overflow 64 bits.
        if (sizeText.empty() || sizeText.size() > 15) return Outcome::invalid;
        std::size_t size = 0;
        for (char c : sizeText) {
            int digit = hexValue(c);
            if (digit < 0) return Outcome::invalid;
            // The size is hexadecimal: 1f gives 1 * 16 + 15 = 31.
            size = size * 16 + std::size_t(digit);
        }
        at = lineEnd + 2;
        if (size == 0) break;
        // Waits for the data together with its closing CRLF, so that a chunk is appended whole or
        // not at all.
        if (in.size() < at + size + 2) return Outcome::incomplete;
        // With size 2 and data abc, the two bytes found here are c and CR, so the size was wrong.
        if (in.substr(at + size, 2) != kCrlf) return Outcome::invalid;
        reply.body.append(in.substr(at, size));
        at += size + 2;
    }
    if (in.size() < at + 2) return Outcome::incomplete;
    // An empty line straight after the zero chunk means that there are no trailer fields.
    if (in.substr(at, 2) == kCrlf) {
        consumed = at + 2;
        return Outcome::complete;
    }
    std::size_t trailerEnd = in.find("\r\n\r\n", at);
    if (trailerEnd == std::string_view::npos) return Outcome::incomplete;
    // The 2 keeps the CRLF of the last trailer line in the block and leaves out the empty line.
    if (!parseFields(in.substr(at, trailerEnd + 2 - at), reply)) return Outcome::invalid;
    consumed = trailerEnd + 4;
    return Outcome::complete;
}

bool hasNoBody(int status, ReplyTo to) {
    return to == ReplyTo::headRequest || (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

// Names are stored in lower case, so a name given with capitals is not found.
std::optional<std::string> HttpReply::findHeader(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// An absent header and an empty one look the same here. Use findHeader where the difference
// matters.
std::string HttpReply::header(const std::string& lowerName) const { return findHeader(lowerName).value_or(""); }

ReplyParse parseReply(std::string_view bytes, ReplyTo to, bool closed) {
    ReplyParse result;
    std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return result;
    HttpReply& reply = result.reply;
    reply.head = std::string(bytes.substr(0, headEnd + 2));
    std::size_t lineEnd = bytes.find(kCrlf);
    // Without any fields lineEnd equals headEnd, and the block passed to parseFields is empty.
    if (!parseStatusLine(bytes.substr(0, lineEnd), reply) ||
        !parseFields(bytes.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2)), reply)) {
        result.outcome = Outcome::invalid;
        return result;
    }
    std::string_view rest = bytes.substr(headEnd + 4);
    std::size_t bodyBytes = 0;  // bytes after the head that belong to this reply
    // Tested before the length headers: a reply to HEAD or a 304 may state a Content-Length for a
    // body that is not sent.
    if (hasNoBody(reply.status, to)) {
        result.outcome = Outcome::complete;
    } else if (isChunked(reply)) {
        result.outcome = decodeChunked(rest, reply, bodyBytes);
    } else if (reply.findHeader("transfer-encoding") || !reply.findHeader("content-length")) {
        bodyBytes = rest.size();  // the close ends the body
        result.outcome = closed ? Outcome::complete : Outcome::incomplete;
        reply.body = std::string(rest);
    } else {
        if (!declaredLength(reply, bodyBytes)) {
            result.outcome = Outcome::invalid;
            return result;
        }
        result.outcome = rest.size() >= bodyBytes ? Outcome::complete : Outcome::incomplete;
        reply.body = std::string(rest.substr(0, bodyBytes));
    }
    // Set for complete replies only. Bytes beyond it belong to the next reply.
    if (result.outcome == Outcome::complete) result.consumed = headEnd + 4 + bodyBytes;
    return result;
}

}  // namespace kw::test_support
