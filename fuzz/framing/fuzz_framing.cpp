// Arbitrary request heads through the listener's strict framing: the head
// scanner, the framing rules and the request-target forms. Input: a byte that
// picks the piece size, then the bytes. Checked:
//   - the scanner gives the same verdict and head length fed whole and in pieces;
//   - a complete head is the request line, field lines of a token name, a colon
//     and a value without CR, LF or NUL, and the blank line;
//   - a head the framing rules let through meets them, as checked here on their
//     own: at most one Content-Length of digits only that fits 64 bits; a
//     Transfer-Encoding only as the single coding "chunked", never beside a
//     Content-Length and never on HTTP/1.0; no framing field spelled with "_";
//     a refusal is 400 or 501;
//   - an absolute-form target gives an origin-form path, "*" only as itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framing_rules.hpp"
#include "head_scanner.hpp"
#include "kw/fuzz/require.hpp"
#include "kw/server/http/http_message.hpp"
#include "request_target.hpp"

namespace {

using namespace kw::server;
using kw::fuzz::require;

constexpr std::size_t kMaxRequestLine = 1000;
constexpr std::size_t kMaxHeaderFields = 2000;

HeadScan scanInPieces(std::string_view bytes, std::size_t piece) {
    HeadScanner scanner(kMaxRequestLine, kMaxHeaderFields);
    HeadScan verdict;
    for (std::size_t end = std::min(piece, bytes.size());; end = std::min(end + piece, bytes.size())) {
        verdict = scanner.scan(bytes.substr(0, end));
        if (verdict.kind != HeadScan::Kind::needMore || end == bytes.size()) return verdict;
    }
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isTokenChar(unsigned char c) {
    return c > ' ' && c < 127 && std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) == std::string_view::npos;
}

// The name with "_" read as "-", lower-cased.
std::string proxySpelling(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = c == '_' ? '-' : (c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    return s;
}

bool fitsUint64(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
}

// Checks the rules on a head the framing rules let through.
void checkAdmitted(std::string_view head) {
    std::size_t eol = head.find("\r\n");
    std::string_view requestLine = head.substr(0, eol);
    const bool http10 = requestLine.ends_with("HTTP/1.0");
    std::string_view fields = head.substr(eol + 2, head.size() - eol - 4);  // without the blank line
    int lengths = 0, encodings = 0;
    std::vector<std::string_view> codings;
    while (!fields.empty()) {
        std::size_t end = fields.find("\r\n");
        std::string_view line = fields.substr(0, end);
        fields.remove_prefix(end == std::string_view::npos ? fields.size() : end + 2);
        std::size_t colon = line.find(':');
        require(colon != std::string_view::npos && colon > 0, "a field line without a name and a colon");
        std::string_view name = line.substr(0, colon), value = trimOws(line.substr(colon + 1));
        for (unsigned char c : name) require(isTokenChar(c), "a field name that is not a token");
        for (unsigned char c : value) require(c != '\0' && c != '\r' && c != '\n', "NUL, CR or LF in a field value");
        std::string spelled = proxySpelling(name);
        if (spelled != "content-length" && spelled != "transfer-encoding") continue;
        require(name.find('_') == std::string_view::npos, "a framing field spelled with \"_\" let through");
        if (spelled == "content-length") {
            ++lengths;
            require(!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos,
                    "a Content-Length that is not digits only let through");
            require(fitsUint64(value), "a Content-Length past 64 bits let through");
        } else {
            ++encodings;
            for (std::size_t at = 0; at <= value.size();) {
                std::size_t comma = value.find(',', at);
                if (comma == std::string_view::npos) comma = value.size();
                std::string_view coding = trimOws(value.substr(at, comma - at));
                if (!coding.empty()) codings.push_back(coding);
                at = comma + 1;
            }
        }
    }
    require(lengths <= 1, "more than one Content-Length let through");
    if (encodings > 0) {
        require(codings.size() == 1 && equalsIgnoreCase(codings[0], "chunked"),
                "a transfer coding other than one chunked let through");
        require(lengths == 0, "Content-Length beside Transfer-Encoding let through");
        require(!http10, "Transfer-Encoding on HTTP/1.0 let through");
    }
}

void checkTarget(std::string_view requestLine) {
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return;
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    RequestTarget t = classifyTarget(target);
    if (t.form == RequestTarget::Form::absolute) {
        require(!t.originForm.empty() && t.originForm.front() == '/', "an absolute-form target without its path");
        require(!t.authority.empty() && t.authority.find('@') == std::string::npos,
                "an absolute-form target with an empty authority or user information");
    }
    if (t.form == RequestTarget::Form::asterisk) require(target == "*", "an asterisk-form that is not \"*\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t piece = std::size_t(data[0] % 32) + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    HeadScanner whole(kMaxRequestLine, kMaxHeaderFields);
    HeadScan once = whole.scan(bytes);
    HeadScan pieces = scanInPieces(bytes, piece);
    require(once.kind == pieces.kind && once.length == pieces.length, "the head's verdict depends on how it was cut");
    (void)startsLastChunk(bytes);
    if (once.kind != HeadScan::Kind::complete) return 0;

    std::string_view head = bytes.substr(0, once.length);
    require(head.ends_with("\r\n\r\n"), "a complete head that does not end in a blank line");
    checkTarget(head.substr(0, head.find("\r\n")));
    FramingVerdict verdict = checkFraming(head);
    if (verdict.kind == FramingVerdict::Kind::refuse)
        require(verdict.status == 400 || verdict.status == 501, "a refusal other than 400 or 501");
    if (verdict.kind == FramingVerdict::Kind::ok) checkAdmitted(head);
    return 0;
}
