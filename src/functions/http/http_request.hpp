// What one HTTP call sends: the request built from the function's arguments,
// before any byte goes out (no I/O here except reading the file system for the
// file parts' existence).
//
//   method   verb    body                                      Content-Type
//   JSON     POST    params in requestCoding                   application/json; charset=utf-8;
//   SOAP     POST    as JSON, plus SOAPAction                  text/xml; charset=utf-8;
//   FILE     POST    multipart/form-data of the pairs          the multipart type and boundary
//   GET      GET     none; pairs (values encoded) after "?"    text/html; charset=utf-8;
//   DELETE   DELETE  as GET                                    as GET
//   POST     POST    the pairs as a form                       application/x-www-form-urlencoded; charset=utf-8
// ("gbk" in place of "utf-8" when requestCoding is 936; the form keeps utf-8.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::functions::http {

enum class HttpMethod { Json, Soap, File, Get, Post, Delete };

// The method argument, ignoring ASCII case; nullopt for any other text.
std::optional<HttpMethod> parseMethod(std::u16string_view text);

struct HttpArguments {
    std::u16string url, params, headers, method;
    int requestCoding = 65001;
    bool encoding = false;
};

// One part of a multipart body: a text field, or a file read when it is sent.
struct FormPart {
    std::string name;
    std::string value;     // the field's text (UTF-8); empty for a file part
    std::string filePath;  // the file on disk; empty for a text field
};

struct RequestPlan {
    std::string verb;                  // "GET", "POST" or "DELETE"
    std::string url;                   // UTF-8
    std::vector<std::string> headers;  // "Name: value" lines; "Name;" for an empty value
    std::string body;                  // JSON, SOAP and POST
    bool multipart = false;            // FILE: parts instead of body
    std::vector<FormPart> parts;
};

inline constexpr char16_t kInvalidMethodMessage[] = u"Invalid method,only JSON/SOAP/FILE/GET/POST/DELETE supported!";
inline constexpr char16_t kSoapActionValue[] = u"(Note: no value for this field);";

// Builds the request. Raises "ES:HTTP:" + kInvalidMethodMessage, "ES:HTTP:Invalid
// filename!" (a file(...) path that maps to no file) or "ES:HTTP:No file found " +
// the path as written (a file that does not exist). userAgent is the value of the
// User-Agent header.
RequestPlan planRequest(const HttpArguments& args, std::u16string_view userAgent);

// The request headers from the headers argument, in order, one per name (a later
// pair of a name, compared ignoring ASCII case, replaces an earlier one): values
// URL-decoded in the ANSI code page; line breaks and NUL become spaces.
std::vector<std::pair<std::u16string, std::u16string>> requestHeaderPairs(std::u16string_view headers);

// The path inside the first "file(...)" of a value (the text after "file(" up to
// the next ")" on the same line); nullopt when there is none.
std::optional<std::u16string> filePartPath(std::u16string_view value);

}  // namespace kw::functions::http
