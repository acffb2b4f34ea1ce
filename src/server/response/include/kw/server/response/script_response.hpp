#pragma once
// Finishing of every script-provider response (script pages and endpoints):
// content type, gzip, permanent redirect, identification and cross-origin
// headers. A pure function from a response description to the wire response.
#include <optional>
#include <string>

#include "kw/server/http/http_message.hpp"

namespace kw::server {

// The default result record of a request nobody answered otherwise.
inline constexpr char kDefaultJsonError[] = R"({"result":"error","msg":"parameter error"})";

struct ScriptResponseDraft {
    std::string text;  // T: the script's output text (UTF-8); blank = use envelope
    // Set by a caller that has already looked at T: text is then sent when it is
    // not empty (the caller leaves it empty when T was blank), without a second scan.
    bool textChecked = false;
    std::string envelopeJson;  // R as JSON text with its characters unescaped, UTF-8
    std::string segment0;      // first path segment of the request
    std::string method;        // request method, e.g. "GET"
    std::string requestPath;   // request file name (path without query), for redirects
    // Location base of a permanent redirect when a [Redirect] line applies to this
    // request (GET only, decided by the router); the request path is appended.
    std::optional<std::string> redirectTo;

    int status = 200;
    std::string reason = "OK";
    HeaderList headers;  // as the script or endpoint set them

    bool gzipSetting = false;  // [Srv] gzip
    bool jsOrigin = false;     // [Srv] jsOrigin
    std::string serverCaption = "brix";
    std::string serverVer = "3.0";
};

// Applies the finishing rules and returns the response to send. For a HEAD
// request the headers are kept (Content-Length included) and no body is sent.
HttpResponse FinishScriptResponse(ScriptResponseDraft draft);

// True when text has no character above U+0020 (the test that chooses between
// the text and the envelope).
bool isBlankText(std::string_view text);
bool isBlankText(std::u16string_view text);

// True when text is one complete JSON value (object, array, string, number,
// true, false or null) with optional surrounding white space.
bool isJsonText(std::string_view text);

}  // namespace kw::server
