// Streaming multipart/form-data parser (RFC 7578 on top of RFC 2046).
//
//   [CRLF ...]                      blank lines before the first delimiter are skipped
//   --BOUNDARY [LWSP] CRLF          first delimiter (any other preamble is refused)
//   Name: value CRLF ...  CRLF      part headers (token names, no bare CR)
//   data ...                        part body, any bytes
//   CRLF --BOUNDARY [LWSP] CRLF     next part
//   CRLF --BOUNDARY--               close delimiter; whatever follows is ignored
//
// The body may be fed in pieces of any size. Part data is handed to the sink as
// it is recognised, so the parser itself holds only a bounded look-ahead (one
// header block and at most one delimiter). A Content-Transfer-Encoding header is
// kept among the headers but not applied: part data is passed on as raw bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::server::multipart {

// A malformed, truncated or oversized multipart body.
class MultipartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PartHeaders {
    std::vector<std::pair<std::string, std::string>> fields;  // name and value as sent
    std::string name;                                         // the Content-Disposition name parameter
    std::optional<std::string> fileName;                      // the filename parameter, when present
    std::string contentType;                                  // Content-Type value, "" when absent

    // Value of the first header with that name (ASCII case ignored), or nullopt.
    std::optional<std::string_view> find(std::string_view headerName) const;
};

// Receives the parts in order. Calls are onPartBegin, any number of onPartData
// and onPartEnd for each part; after an error no further calls are made.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual void onPartBegin(const PartHeaders& headers) = 0;
    virtual void onPartData(std::string_view bytes) = 0;
    virtual void onPartEnd() = 0;
};

struct ParserLimits {
    std::size_t maxHeaderBlock = 16000;  // bytes of one part's header block
    std::size_t maxParts = 10000;
};

class MultipartParser {
public:
    // boundary: 1 to 70 characters without CR or LF (else MultipartError).
    MultipartParser(std::string boundary, PartSink& sink, ParserLimits limits = {});

    // Parses the next piece of the body. Throws MultipartError on malformed input;
    // the parser then stays failed and refuses further input.
    void feed(std::string_view bytes);
    // Declares the end of the body. Throws MultipartError unless the close
    // delimiter has been seen.
    void finish();

    bool complete() const noexcept { return state_ == State::Done; }

private:
    enum class State {
        Preamble,
        FirstDelimiter,
        AfterDelimiter,
        CloseHyphen,
        DelimiterLF,
        Headers,
        Body,
        Done,
        Failed
    };

    void fail(const char* why);
    std::size_t stepPreamble(std::string_view in);
    std::size_t stepFirstDelimiter(std::string_view in);
    std::size_t stepAfterDelimiter(std::string_view in);
    std::size_t stepCloseHyphen(std::string_view in);
    std::size_t stepDelimiterLF(std::string_view in);
    std::size_t stepHeaders(std::string_view in);
    std::size_t stepBody(std::string_view in);
    void headerLineDone();
    void headersDone();
    // A delimiter look-alike turned out to be data: hand it on and resume the body.
    void releaseLookalike();
    void delimiterConfirmed();

    std::string delimiter_;  // CRLF "--" boundary
    PartSink& sink_;
    ParserLimits limits_;
    State state_ = State::Preamble;
    bool inPart_ = false;        // a part has begun and not yet ended
    std::size_t matched_ = 0;    // bytes of delimiter_ matched so far
    std::string padding_;        // transport padding after a delimiter
    std::string headerBlock_;    // raw bytes of the current header block
    std::size_t lineStart_ = 0;  // start of the current header line in headerBlock_
    PartHeaders headers_;
    std::size_t parts_ = 0;
};

// The boundary parameter of a multipart/form-data Content-Type value, or nullopt
// when the type is something else or carries no usable boundary.
std::optional<std::string> formDataBoundary(std::string_view contentType);

// Splits a header value of the form  type; a=b; c="d"  into its parameters
// (names lower-cased, quoted values unquoted; inside quotes only \" is an escape,
// so Windows paths keep their backslashes). The first element is the bare type.
std::vector<std::pair<std::string, std::string>> headerParameters(std::string_view value);

}  // namespace kw::server::multipart
