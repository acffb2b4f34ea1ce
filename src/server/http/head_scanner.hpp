#pragma once
// Finds the end of a request head (request line and header fields) while its
// bytes arrive, checking their syntax strictly on the way, so that a head that
// another HTTP reader could frame differently is refused before anything is
// parsed from it.
//
//   request-line = method SP request-target SP HTTP-version CRLF
//   field-line   = field-name ":" OWS field-value OWS CRLF
//   head         = request-line *( field-line ) CRLF
//
// Verdicts, as the listener acts on them:
//   garbage   - not an HTTP request at all (a bad method, target or version, a
//               line without a colon, a request line or header fields past
//               their limits): closed without an answer;
//   malformed - an HTTP request whose framing is ambiguous (a bare CR or LF, a
//               NUL or other control byte in a field, white space before the
//               colon or at the start of a field line, a field name that is
//               not a token): answered 400 and closed.
#include <cstddef>
#include <string_view>

namespace kw::server {

struct HeadScan {
    enum class Kind { needMore, complete, garbage, malformed };
    Kind kind = Kind::needMore;
    std::size_t length = 0;  // complete: bytes of the head, blank line included
};

class HeadScanner {
public:
    // maxRequestLine: longest request line without its CRLF. maxHeaderFields:
    // most bytes of the fields counted as "name: value" CRLF each, the value
    // without its surrounding white space. The head in all (white space too) is
    // at most both and the two CRLFs. Longer heads are garbage.
    HeadScanner(std::size_t maxRequestLine, std::size_t maxHeaderFields)
        : maxRequestLine_(maxRequestLine),
          maxHeaderFields_(maxHeaderFields),
          maxHead_(maxRequestLine + maxHeaderFields + 4) {}

    void reset() { *this = HeadScanner(maxRequestLine_, maxHeaderFields_); }

    // `bytes` are the head so far from its first byte; each call passes at least
    // the bytes of the previous one, and only the new ones are scanned.
    HeadScan scan(std::string_view bytes);

    // True once at least one byte of the head has been scanned.
    bool started() const { return pos_ > 0; }

private:
    enum class State {
        method,         // method token, up to the first SP
        targetStart,    // first byte of the target
        target,         // the target, up to the second SP
        version,        // "HTTP/d.d"
        lineCR,         // CR seen inside the request line, before the version ended
        requestLineCR,  // CR after the version
        lineStart,      // first byte of a field line, or the CR of the blank line
        name,           // field name
        badName,        // a field name with a byte that is not a token byte
        badNameCR,      // CR after such a name (no colon on the line)
        nameCR,         // CR inside a name (no colon on the line)
        value,          // field value
        valueCR,        // CR after a value
        endLF           // the LF of the blank line
    };
    // One byte in the current state; returns the verdict when the scan ends.
    HeadScan::Kind step(unsigned char c);

    // The field being scanned has taken its bytes; false when the fields are
    // past their limit.
    bool fieldsFit() const { return fields_ + name_ + 4 + value_ <= maxHeaderFields_; }

    std::size_t maxRequestLine_;
    std::size_t maxHeaderFields_;
    std::size_t maxHead_;
    State state_ = State::method;
    std::size_t pos_ = 0;        // bytes scanned
    std::size_t versionAt_ = 0;  // offset of the version's first byte
    std::size_t fields_ = 0;     // counted bytes of the finished fields
    std::size_t name_ = 0;       // bytes of the current field's name
    std::size_t value_ = 0;      // bytes of its value so far, white space around it left out
    std::size_t blanks_ = 0;     // white space after the value so far, counted if more follows
};

// RFC 9110 tchar: the bytes of a token.
bool isTokenByte(unsigned char c);

}  // namespace kw::server
