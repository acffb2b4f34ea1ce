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
//               line without a colon, a line past its limit): closed without
//               an answer;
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
  // maxRequestLine: longest request line without its CRLF; maxHead: longest
  // head in all. Longer ones are garbage.
  HeadScanner(std::size_t maxRequestLine, std::size_t maxHead)
      : maxRequestLine_(maxRequestLine), maxHead_(maxHead) {}

  void reset() {
    state_ = State::method;
    pos_ = 0;
    versionAt_ = 0;
  }

  // `bytes` are the head so far from its first byte; each call passes at least
  // the bytes of the previous one, and only the new ones are scanned.
  HeadScan scan(std::string_view bytes);

  // True once at least one byte of the head has been scanned.
  bool started() const { return pos_ > 0; }

 private:
  enum class State {
    method,          // method token, up to the first SP
    targetStart,     // first byte of the target
    target,          // the target, up to the second SP
    version,         // "HTTP/d.d"
    lineCR,          // CR seen inside the request line, before the version ended
    requestLineCR,   // CR after the version
    lineStart,       // first byte of a field line, or the CR of the blank line
    name,            // field name
    badName,         // a field name with a byte that is not a token byte
    badNameCR,       // CR after such a name (no colon on the line)
    nameCR,          // CR inside a name (no colon on the line)
    value,           // field value
    valueCR,         // CR after a value
    endLF            // the LF of the blank line
  };
  // One byte in the current state; returns the verdict when the scan ends.
  HeadScan::Kind step(unsigned char c);

  std::size_t maxRequestLine_;
  std::size_t maxHead_;
  State state_ = State::method;
  std::size_t pos_ = 0;        // bytes scanned
  std::size_t versionAt_ = 0;  // offset of the version's first byte
};

// RFC 9110 tchar: the bytes of a token.
bool isTokenByte(unsigned char c);

}  // namespace kw::server
