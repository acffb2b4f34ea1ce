/*
 * Keeps header fields in an ordered list searched without regard to ASCII case, and turns a
 * response into the bytes of its head. Lookups walk the list from the front, so the first of
 * several equal names wins. The listener fills the list from a parsed request, handlers fill one
 * for their answer, and the renderer writes that list in order, adding the length and connection
 * fields itself.
 */
#include "kw/server/http/http_message.hpp"

#include <algorithm>
#include <tuple>

namespace kw::server {

namespace {

// Changes only A to Z, whatever the locale; other bytes, those above 127 included, must match
// exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

const std::string* HeaderList::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (equalsIgnoreCase(f.first, name)) return &f.second;
    return nullptr;
}

// An absent header and one with an empty value both give an empty view; use find to tell them
// apart. The view points into the list, so changing that field ends its use.
std::string_view HeaderList::get(std::string_view name) const {
    const std::string* v = find(name);
    return v ? std::string_view(*v) : std::string_view();
}

void HeaderList::set(std::string_view name, std::string_view value) {
    auto it =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
    if (it == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // The first match keeps its place and its original spelling of the name; later duplicates are
    // erased below, so one field remains.
    it->second.assign(value);
    auto rest =
        std::remove_if(std::next(it), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
    fields_.erase(rest, fields_.end());
}

void HeaderList::add(std::string_view name, std::string_view value) {
    // Duplicates are kept.
    fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
}

void HeaderList::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

std::string HttpRequest::headerText() const {
    std::string text;
    for (const auto& [name, value] : headers.fields()) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    return text;
}

// Counts what is really sent, so an answer to HEAD gives 0 although its head still announces the
// full length.
std::uint64_t HttpResponse::bodyLength() const {
    if (!sendBody) return 0;
    return file ? file->length : body.size();
}

HttpResponse HttpResponse::text(int status, std::string reason, std::string body) {
    HttpResponse r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
}

// Wire form:
//   HTTP/1.1 <status> <reason>\r\n
//   <Name>: <value>\r\n          (each header in order)
//   Content-Length: <n>\r\n      (unless a Content-Length header was given)
//   Connection: close|keep-alive\r\n   (when needed, see header comment)
//   \r\n
std::string renderResponseHead(const HttpResponse& response, unsigned requestVersion, bool keepAlive) {
    std::string head;
    renderResponseHead(response, requestVersion, keepAlive, head);
    return head;
}

namespace {

void appendNumber(std::string& out, std::uint64_t n) {
    // The largest 64-bit number has 20 digits, so 24 are enough. Digits fill from the end: 408
    // stores 8, then 0, then 4.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // The body runs before the test, so 0 still gives one digit.
    do *--p = char('0' + n % 10);
    while ((n /= 10) != 0);
    out.append(p, std::size_t(end - p));
}

}  // namespace

void renderResponseHead(const HttpResponse& response, unsigned requestVersion, bool keepAlive, std::string& head) {
    // Only an estimate to spare reallocations; the string grows if needed. The 4 per field are the
    // colon, space and CRLF.
    std::size_t size = 64 + response.reason.size();
    for (const auto& [name, value] : response.headers.fields()) size += name.size() + value.size() + 4;
    head.clear();
    head.reserve(size);
    head += "HTTP/1.1 ";
    appendNumber(head, std::uint64_t(response.status));
    head += ' ';
    head += response.reason;
    head += "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers.fields()) {
        // Dropped so that it cannot contradict the connection field chosen below.
        if (equalsIgnoreCase(name, "Connection")) continue;
        if (equalsIgnoreCase(name, "Content-Length")) hasLength = true;
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (!hasLength) {
        head += "Content-Length: ";
        appendNumber(head, response.file ? response.file->length : response.body.size());
        head += "\r\n";
    }
    // HTTP/1.1 connections persist by default, so only closing is announced; a version 10
    // (HTTP/1.0) client must be told of keep-alive.
    if (!keepAlive || response.closeAfter) head += "Connection: close\r\n";
    else if (requestVersion == 10) head += "Connection: keep-alive\r\n";
    head += "\r\n";
}

void addIdentificationHeaders(HeaderList& headers, std::string_view caption, std::string_view version) {
    std::string name = "Kwel" + std::string(caption);
    headers.set("X-Powered-By", name + " " + std::string(version));
    headers.set("Server", name + "/" + std::string(version));
}

void addCrossOriginHeaders(HeaderList& headers) {
    headers.set("Access-Control-Allow-Origin", "*");
    headers.set("Access-Control-Allow-Methods", "*");
    headers.set("Access-Control-Allow-Headers",
                "Authorization,Origin,No-Cache,X-Requested-With,If-Modified-Since,Pragma,Expires,"
                "Cache-Control,Last-Modified,Content-Type,X-E4M-With");
}

}  // namespace kw::server
