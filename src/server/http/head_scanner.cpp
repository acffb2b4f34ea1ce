/*
 * Checks a request head one byte at a time and finds where it ends. scan feeds step, which moves
 * state_ along and answers needMore until the head is complete or wrong. Position, state and
 * counters outlast the call, so a later scan resumes where the last one stopped and must be given
 * the same bytes from the start, with the new ones appended.
 */
#include "head_scanner.hpp"

#include <array>

namespace kw::server {

namespace {

// Has one entry for each unsigned char value, so isTokenByte can index it without a range check.
constexpr std::array<bool, 256> makeTokenTable() {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[std::size_t(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[std::size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[std::size_t(c)] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kTokenBytes = makeTokenTable();

// Field values: visible ASCII, SP, HTAB and obs-text (bytes from 0x80).
bool isValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }
// Target bytes: anything visible; the providers decode and check it.
bool isTargetByte(unsigned char c) { return c > 0x20 && c != 0x7f; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kVersionPrefix = "HTTP/";

}  // namespace

bool isTokenByte(unsigned char c) { return kTokenBytes[c]; }

HeadScan HeadScanner::scan(std::string_view bytes) {
    using Kind = HeadScan::Kind;
    while (pos_ < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[pos_]);
        // Advanced before step runs, so inside step the current byte is at pos_ - 1, and on
        // completion pos_ is the head's length.
        ++pos_;
        Kind verdict = step(c);
        if (verdict == Kind::complete) return {Kind::complete, pos_};
        if (verdict != Kind::needMore) return {verdict, 0};
        // Comes after the verdict: a head that completes on byte maxHead_ is accepted, one still
        // open there is not.
        if (pos_ >= maxHead_) return {Kind::garbage, 0};
        // Relies on the order in which State declares its values: states that count towards the
        // request line limit must not come after version.
        if (state_ <= State::version && pos_ > maxRequestLine_) return {Kind::garbage, 0};
    }
    return {Kind::needMore, 0};
}

HeadScan::Kind HeadScanner::step(unsigned char c) {
    using Kind = HeadScan::Kind;
    switch (state_) {
        case State::method:
            // pos_ is 1 at the first byte, so a leading space is no separator and ends as garbage:
            // a method has at least one byte.
            if (c == ' ' && pos_ > 1) state_ = State::targetStart;
            else if (!isTokenByte(c)) return Kind::garbage;
            return Kind::needMore;

        case State::targetStart:
        case State::target:
            // In targetStart a space falls through to isTargetByte and is garbage, so the target
            // cannot be empty.
            if (c == ' ' && state_ == State::target) {
                state_ = State::version;
                versionAt_ = pos_;
            } else if (c == '\r') {
                state_ = State::lineCR;
            } else if (c == '\n') {
                return Kind::malformed;
            } else if (!isTargetByte(c)) {
                return Kind::garbage;
            } else {
                state_ = State::target;
            }
            return Kind::needMore;

        case State::version: {
            const std::size_t at = pos_ - 1 - versionAt_;  // offset of c in "HTTP/d.d"
            // Offsets 0 to 7 hold "HTTP/1.1"; offset 8 has to be the CR.
            if (at == kVersionPrefix.size() + 3) {
                if (c == '\r') state_ = State::requestLineCR;
                else if (c == '\n') return Kind::malformed;
                else return Kind::garbage;
                return Kind::needMore;
            }
            if (c == '\r') {
                state_ = State::lineCR;
                return Kind::needMore;
            }
            if (c == '\n') return Kind::malformed;
            const bool fits = at < kVersionPrefix.size()        ? c == static_cast<unsigned char>(kVersionPrefix[at])
                              : at == kVersionPrefix.size() + 1 ? c == '.'
                                                                : isDigit(c);
            return fits ? Kind::needMore : Kind::garbage;
        }

        case State::lineCR:  // the request line ended before its version did
            return c == '\n' ? Kind::garbage : Kind::malformed;

        case State::requestLineCR:
        case State::valueCR:
            if (c != '\n') return Kind::malformed;  // bare CR
            state_ = State::lineStart;
            return Kind::needMore;

        case State::lineStart:
            name_ = value_ = blanks_ = 0;
            // A CR here opens the blank line that ends the head. A leading blank would continue
            // the line before and a leading colon means an empty name; both are malformed.
            if (c == '\r') state_ = State::endLF;
            else if (isTokenByte(c)) state_ = State::name;
            else if (c == ' ' || c == '\t' || c == ':' || c == '\n' || c == '\0') return Kind::malformed;
            else state_ = State::badName;
            name_ = 1;
            return Kind::needMore;

        case State::name:
            // A blank before the colon is no token byte, so "Host : x" goes to badName and ends as
            // malformed at the colon.
            if (c == ':') state_ = State::value;
            else if (c == '\r') state_ = State::nameCR;
            else if (c == '\n' || c == '\0') return Kind::malformed;
            else if (!isTokenByte(c)) state_ = State::badName;
            else ++name_;
            return fieldsFit() ? Kind::needMore : Kind::garbage;

        case State::badName:  // malformed if a colon follows, garbage if the line ends first
            if (c == ':' || c == '\n' || c == '\0') return Kind::malformed;
            if (c == '\r') state_ = State::badNameCR;
            return Kind::needMore;

        case State::nameCR:
        case State::badNameCR:  // a line without a colon is no field line
            return c == '\n' ? Kind::garbage : Kind::malformed;

        case State::value:
            if (c == '\r') {
                state_ = State::valueCR;
                // "Host: a.b" adds 4 + 4 + 3 = 11, however many blanks surround the value.
                fields_ += name_ + 4 + value_;
                return Kind::needMore;
            }
            if (!isValueByte(c)) return Kind::malformed;  // bare LF, NUL, other controls
            if (c == ' ' || c == '\t') {
                if (value_ > 0) ++blanks_;
                return Kind::needMore;
            }
            // Blanks count only once another byte follows: "a  b  " gives 1, then 1 + 2 + 1 = 4,
            // and the last two are left out.
            value_ += blanks_ + 1;
            blanks_ = 0;
            return fieldsFit() ? Kind::needMore : Kind::garbage;

        case State::endLF: return c == '\n' ? Kind::complete : Kind::malformed;
    }
    return Kind::garbage;
}

}  // namespace kw::server
