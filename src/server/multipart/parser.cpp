/*
 * Splits a multipart body into parts with a state machine that can stop and resume at any byte.
 * feed passes the remaining input to the step for the current state; the step reports how many
 * bytes it used and may change the state. Header lines gather in headerBlock_, are checked one by
 * one and reach the sink as one PartHeaders; body bytes go straight to the sink. A possible
 * delimiter is held back as a count, matched_, plus its padding_, until it is confirmed or
 * released as data. An exception leaves the parser failed for good.
 */
#include "kw/server/multipart/parser.hpp"

#include <cstring>

namespace kw::server::multipart {
namespace {

constexpr std::size_t kMaxBoundary = 70;
constexpr std::size_t kMaxPadding = 256;  // transport padding after a delimiter

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 maps upper case to lower case (0x41 becomes 0x61), so one range test covers
    // both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also finds the string's own terminating NUL, so a zero byte has to be excluded
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Bytes from 0x80 up are accepted, so UTF-8 names and file names pass; control characters other
// than tab do not.
bool isValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string_view> PartHeaders::find(std::string_view headerName) const {
    for (const auto& [n, v] : fields)
        if (iequals(n, headerName)) return std::string_view(v);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> headerParameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    auto skipOws = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    std::size_t semi = value.find(';');
    // The bare type is stored first under an empty name, even for an empty value, so callers may
    // use front() without a check and start their parameter loops at 1.
    out.emplace_back("", std::string(trimOws(value.substr(0, semi))));
    if (semi == std::string_view::npos) return out;
    i = semi + 1;
    // For form-data; name="a;b"; filename="C:\x.txt" the loop adds (name, a;b) and (filename,
    // C:\x.txt): a semicolon inside quotes does not end the value.
    while (i < value.size()) {
        skipOws();
        std::size_t nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
        std::string name(trimOws(value.substr(nameStart, i - nameStart)));
        for (char& c : name) c = lowerAscii(c);
        std::string val;
        if (i < value.size() && value[i] == '=') {
            ++i;
            skipOws();
            if (i < value.size() && value[i] == '"') {
                ++i;
                while (i < value.size() && value[i] != '"') {
                    // Steps over the backslash of \" so that only the quote is added and does not
                    // end the value. Before any other character the backslash is kept.
                    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') ++i;
                    val += value[i++];
                }
                // An unclosed quote has taken the rest of the value by now. After a closed one,
                // text up to the next semicolon is dropped.
                if (i < value.size()) ++i;  // closing quote
                while (i < value.size() && value[i] != ';') ++i;
            } else {
                std::size_t valStart = i;
                while (i < value.size() && value[i] != ';') ++i;
                val = std::string(trimOws(value.substr(valStart, i - valStart)));
            }
        }
        if (i < value.size() && value[i] == ';') ++i;
        // Empty names, as from ";;", are dropped. Repeated names are kept in order, and a name
        // without "=" gets an empty value.
        if (!name.empty()) out.emplace_back(std::move(name), std::move(val));
    }
    return out;
}

std::optional<std::string> formDataBoundary(std::string_view contentType) {
    auto params = headerParameters(contentType);
    if (!iequals(params.front().second, "multipart/form-data")) return std::nullopt;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const std::string& b = params[i].second;
        // An unusable boundary is passed over, so a later usable one can still be returned.
        if (params[i].first == "boundary" && !b.empty() && b.size() <= kMaxBoundary &&
            b.find_first_of("\r\n") == std::string::npos)
            return b;
    }
    return std::nullopt;
}

MultipartParser::MultipartParser(std::string boundary, PartSink& sink, ParserLimits limits)
    : sink_(sink), limits_(limits) {
    if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.find_first_of("\r\n") != std::string::npos)
        throw MultipartError("invalid multipart boundary");
    // The line break before a delimiter is part of it, which keeps that break out of the part's
    // data.
    delimiter_ = "\r\n--" + boundary;
}

void MultipartParser::fail(const char* why) {
    state_ = State::Failed;
    throw MultipartError(why);
}

void MultipartParser::feed(std::string_view in) {
    if (state_ == State::Failed) throw MultipartError("multipart body already refused");
    try {
        while (!in.empty()) {
            std::size_t used = 0;
            switch (state_) {
                case State::Preamble: used = stepPreamble(in); break;
                case State::FirstDelimiter: used = stepFirstDelimiter(in); break;
                case State::AfterDelimiter: used = stepAfterDelimiter(in); break;
                case State::CloseHyphen: used = stepCloseHyphen(in); break;
                case State::DelimiterLF: used = stepDelimiterLF(in); break;
                case State::Headers: used = stepHeaders(in); break;
                case State::Body: used = stepBody(in); break;
                case State::Done: return;  // epilogue is ignored
                case State::Failed: return;
            }
            // A step may use 0 bytes only if it also changes the state; otherwise this loop would
            // never end.
            in.remove_prefix(used);
        }
    } catch (...) {
        // This also covers exceptions from the sink. Part of the input has been handled by then,
        // so parsing cannot resume at a known place.
        state_ = State::Failed;
        throw;
    }
}

void MultipartParser::finish() {
    if (state_ == State::Failed) throw MultipartError("multipart body already refused");
    // Input that ends inside a part is refused here without an onPartEnd for that part.
    if (state_ != State::Done) {
        state_ = State::Failed;
        throw MultipartError("truncated multipart body");
    }
}

std::size_t MultipartParser::stepPreamble(std::string_view in) {
    std::size_t i = 0;
    while (i < in.size() && (in[i] == '\r' || in[i] == '\n')) ++i;
    if (i < in.size()) {
        state_ = State::FirstDelimiter;
        matched_ = 2;  // the first delimiter has no leading CRLF
    }
    return i;
}

std::size_t MultipartParser::stepFirstDelimiter(std::string_view in) {
    std::size_t i = 0;
    while (i < in.size() && matched_ < delimiter_.size()) {
        if (in[i] != delimiter_[matched_]) fail("multipart body does not begin with its boundary");
        ++matched_;
        ++i;
    }
    if (matched_ == delimiter_.size()) {
        state_ = State::AfterDelimiter;
        padding_.clear();
    }
    return i;
}

// After a full "CRLF--boundary": a close delimiter, padding and CRLF, or data.
std::size_t MultipartParser::stepAfterDelimiter(std::string_view in) {
    char c = in[0];
    // The hyphen counts only directly after the boundary. It is kept in padding_ so that
    // releaseLookalike can hand it on if no second hyphen follows.
    if (c == '-' && padding_.empty()) {
        padding_ += c;
        state_ = State::CloseHyphen;
        return 1;
    }
    // The cap bounds the held bytes: one blank more than kMaxPadding makes the whole run body
    // data, or an error before the first part.
    if ((c == ' ' || c == '\t') && padding_.size() < kMaxPadding) {
        padding_ += c;
        return 1;
    }
    if (c == '\r') {
        padding_ += c;
        state_ = State::DelimiterLF;
        return 1;
    }
    releaseLookalike();
    return 0;  // the byte is looked at again as body data
}

std::size_t MultipartParser::stepCloseHyphen(std::string_view in) {
    if (in[0] != '-') {
        releaseLookalike();
        return 0;
    }
    // No part is open when the first delimiter is already the closing one; such a body is complete
    // with no parts.
    if (inPart_) {
        inPart_ = false;
        sink_.onPartEnd();
    }
    state_ = State::Done;
    return 1;
}

std::size_t MultipartParser::stepDelimiterLF(std::string_view in) {
    if (in[0] != '\n') {
        releaseLookalike();
        return 0;
    }
    delimiterConfirmed();
    return 1;
}

void MultipartParser::releaseLookalike() {
    // Before the first part there is no body to return the bytes to, so a false delimiter is an
    // error.
    if (!inPart_) fail("malformed multipart delimiter");
    // With boundary B, the body bytes CRLF--Bx pass on CRLF--B here, and x is then read as
    // ordinary data. The caller leaves the current byte unused because it may be a CR that starts
    // the real delimiter.
    sink_.onPartData(delimiter_);
    sink_.onPartData(padding_);
    padding_.clear();
    matched_ = 0;
    state_ = State::Body;
}

void MultipartParser::delimiterConfirmed() {
    // The previous part can end only now, since until this point the held bytes might still have
    // been its data.
    if (inPart_) {
        inPart_ = false;
        sink_.onPartEnd();
    }
    headerBlock_.clear();
    lineStart_ = 0;
    headers_ = PartHeaders{};
    state_ = State::Headers;
}

std::size_t MultipartParser::stepHeaders(std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i++];
        // The pending CR is read back from headerBlock_, so a CR and its LF may arrive in
        // different pieces.
        bool afterCR = !headerBlock_.empty() && headerBlock_.back() == '\r' && headerBlock_.size() > lineStart_;
        if (afterCR && c != '\n') fail("bare CR in multipart part headers");
        // Tested before the byte is added, so the block, line ends included, never exceeds the
        // limit.
        if (headerBlock_.size() >= limits_.maxHeaderBlock) fail("multipart part headers too large");
        headerBlock_ += c;
        if (c == '\n') {
            if (!afterCR) fail("bare LF in multipart part headers");
            // A line of just CR and LF is the blank line that ends the headers. Returning at once
            // leaves the following bytes for the body step.
            if (headerBlock_.size() - lineStart_ == 2) {
                headersDone();
                return i;
            }
            // Must run before lineStart_ moves, as it cuts the line out from that position.
            headerLineDone();
            lineStart_ = headerBlock_.size();
        }
    }
    return i;
}

void MultipartParser::headerLineDone() {
    std::string_view line(headerBlock_);
    // Drops the CRLF. A folded continuation line begins with a blank and is refused below, either
    // for lacking a colon or for the blank in its name.
    line = line.substr(lineStart_, headerBlock_.size() - lineStart_ - 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) fail("malformed multipart part header");
    std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
        if (!isTokenChar(c)) fail("invalid character in multipart header name");
    std::string_view value = trimOws(line.substr(colon + 1));
    for (unsigned char c : value)
        if (!isValueChar(c)) fail("invalid character in multipart header value");
    headers_.fields.emplace_back(std::string(name), std::string(value));
}

void MultipartParser::headersDone() {
    auto disposition = headers_.find("Content-Disposition");
    if (!disposition) fail("multipart part without Content-Disposition");
    auto params = headerParameters(*disposition);
    if (!iequals(params.front().second, "form-data")) fail("multipart part is not form-data");
    bool haveName = false;
    for (std::size_t i = 1; i < params.size(); ++i) {
        // The first name and the first filename win; repeats are ignored. An empty name="" still
        // counts as a name.
        if (params[i].first == "name" && !haveName) {
            headers_.name = params[i].second;
            haveName = true;
        } else if (params[i].first == "filename" && !headers_.fileName) {
            headers_.fileName = params[i].second;
        }
    }
    if (!haveName) fail("multipart part without a name");
    if (auto type = headers_.find("Content-Type")) headers_.contentType = std::string(*type);
    // Counted before onPartBegin, so a part over the limit never reaches the sink; exactly
    // maxParts parts are accepted.
    if (++parts_ > limits_.maxParts) fail("too many multipart parts");
    headerBlock_.clear();
    headerBlock_.shrink_to_fit();
    sink_.onPartBegin(headers_);
    inPart_ = true;
    // matched_ still holds the full length of the delimiter before these headers; the body search
    // has to begin at zero.
    matched_ = 0;
    state_ = State::Body;
}

std::size_t MultipartParser::stepBody(std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        if (matched_ == 0) {
            // Only a CR can begin a delimiter, so everything before the next one is passed on as a
            // single view into the caller's input, without copying.
            const void* cr = std::memchr(in.data() + i, '\r', in.size() - i);
            std::size_t at = cr ? std::size_t(static_cast<const char*>(cr) - in.data()) : in.size();
            if (at > i) sink_.onPartData(in.substr(i, at - i));
            i = at;
            if (i == in.size()) return i;
            // The CR is held back, not sent. The count is enough to restore it later, because held
            // bytes equal the start of delimiter_.
            matched_ = 1;
            ++i;
            continue;
        }
        if (in[i] == delimiter_[matched_]) {
            ++i;
            if (++matched_ == delimiter_.size()) {
                // A full match is not yet a delimiter: the bytes that follow decide, and may send
                // all of this back as data.
                state_ = State::AfterDelimiter;
                padding_.clear();
                return i;
            }
            continue;
        }
        // Mismatch: the held bytes are a prefix of the delimiter, which holds no
        // other CR, so none of them can begin a delimiter; they are data.
        sink_.onPartData(std::string_view(delimiter_).substr(0, matched_));
        // i stays on the mismatching byte, so it is tested afresh. In CR CR LF --B the first CR
        // becomes data and the second starts the delimiter.
        matched_ = 0;
    }
    return i;
}

}  // namespace kw::server::multipart
