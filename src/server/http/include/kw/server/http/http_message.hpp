#pragma once
// The request and response of one HTTP exchange, as the rest of the server sees
// them. Nothing here depends on the socket library: providers, the response
// finishing and tests build and read these plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::server {

// Header fields in the order they were received or will be sent. Names keep the
// spelling they were given; look-ups ignore ASCII letter case.
class HeaderList {
public:
    using Field = std::pair<std::string, std::string>;

    // First field with this name, or nullptr.
    const std::string* find(std::string_view name) const;
    // Value of the first field with this name, or empty text.
    std::string_view get(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Replaces the value of the first field with this name (dropping later ones),
    // or appends the field when there is none.
    void set(std::string_view name, std::string_view value);
    // Appends a field, even when one of that name exists.
    void add(std::string_view name, std::string_view value);
    // Removes every field with this name.
    void remove(std::string_view name);

    void reserve(std::size_t count) { fields_.reserve(count); }
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

// True when both texts are equal ignoring ASCII letter case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A request as parsed from the wire. The path and query are the undecoded parts
// of the target; decoding is left to the provider that takes the request.
struct HttpRequest {
    std::string method;     // as sent, e.g. "GET"
    std::string target;     // URI as sent: path and query
    std::string path;       // target up to the first '?'
    std::string query;      // text after the first '?', without it
    unsigned version = 11;  // 10 or 11
    HeaderList headers;
    std::string body;                            // the complete body once the request is complete
    std::optional<std::uint64_t> contentLength;  // declared Content-Length
    bool chunked = false;                        // body sent with chunked transfer coding
    bool keepAlive = true;                       // the connection may carry another request after this
    std::string peerAddress;                     // dotted address of the socket's peer
    std::uint16_t peerPort = 0;

    // The header block as text, one "Name: value\r\n" line per field in arrival
    // order (the request line is not part of it).
    std::string headerText() const;
};

// A file region sent as (part of) a response body without loading the file.
struct FileBody {
    std::string path;          // opened when sending starts
    std::uint64_t offset = 0;  // first byte sent
    std::uint64_t length = 0;  // bytes sent
};

// A response description. The server turns it into wire bytes: status line,
// the headers in order, a Content-Length computed from the body when the
// headers have none, and then the body (text or file region) unless sendBody is
// false (HEAD: the headers, Content-Length included, and nothing else).
struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    HeaderList headers;
    std::string body;              // used when file is empty
    std::optional<FileBody> file;  // when set, the body is this file region
    bool sendBody = true;
    bool closeAfter = false;  // close the connection once it has been sent

    // Body length on the wire (file region length or text size), 0 when the
    // body is not sent.
    std::uint64_t bodyLength() const;

    // Convenience: a response with this status, reason and text body.
    static HttpResponse text(int status, std::string reason, std::string body);
};

// Renders the status line and header block of a response (ending in the blank
// line). Adds Content-Length when the headers have none, and a Connection header
// when the connection closes after this response or when an HTTP/1.0 client is
// kept alive. Pure: no I/O.
std::string renderResponseHead(const HttpResponse& response, unsigned requestVersion, bool keepAlive);
// The same, written into `out` (replacing its text, reusing its storage).
void renderResponseHead(const HttpResponse& response, unsigned requestVersion, bool keepAlive, std::string& out);

// Identification headers of every answer: "X-Powered-By" and "Server".
void addIdentificationHeaders(HeaderList& headers, std::string_view caption, std::string_view version);
// The three cross-origin headers ([Srv] jsOrigin).
void addCrossOriginHeaders(HeaderList& headers);

}  // namespace kw::server
