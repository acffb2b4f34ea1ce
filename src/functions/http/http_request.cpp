/*
 * Turns the script's HTTP arguments into a RequestPlan, without any network traffic. planRequest
 * parses the method, collects the script's headers, and lets the method decide how params is used:
 * as the raw body, as a query string, as a form body or as multipart parts. The headers the
 * function sets itself are applied after the script's, so that they win. Bad methods and missing
 * upload files raise an error here, before a connection is attempted.
 */
#include "functions/http/http_request.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "functions/http/pair_list.hpp"
#include "functions/http/url_codecs.hpp"
#include "kw/functions/support/conventions.hpp"
#include "kw/host/ansi_codepage.hpp"
#include "kw/host/codecs.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

using kw::values::utf16ToUtf8;

[[noreturn]] void failHttp(std::u16string_view detail) { raiseFunctionError(u"HTTP", detail); }

std::string headerLine(std::u16string_view name, std::u16string_view value) {
    // curl sends "Name;" as a header with an empty value ("Name:" would remove it).
    if (value.empty()) return utf16ToUtf8(name) + ";";
    return utf16ToUtf8(name) + ": " + utf16ToUtf8(value);
}

// A line break inside a name or value would end the header and begin another, and a zero would cut
// the C string given to libcurl. Each is replaced by one space, so the length does not change.
std::u16string withoutLineBreaks(std::u16string text) {
    for (char16_t& c : text)
        if (c == u'\r' || c == u'\n' || c == 0) c = u' ';
    return text;
}

// Names are compared without regard to ASCII case. The first spelling and position stay and the
// last value wins: Accept=a followed by accept=b gives "Accept: b".
void setHeader(std::vector<std::pair<std::u16string, std::u16string>>& headers, std::u16string name,
               std::u16string value) {
    for (auto& [n, v] : headers) {
        if (kw::values::asciiIEquals(n, name)) {
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

// Every coding other than GBK is labelled utf-8.
std::u16string charsetContentType(std::u16string_view type, int requestCoding) {
    return std::u16string(type) + (requestCoding == kCodePageGbk ? u"; charset=gbk;" : u"; charset=utf-8;");
}

// Params without any "=" count as no pairs, so a POST with the params "hello" has an empty body.
bool hasPairs(std::u16string_view params) {
    std::u16string_view t = trimmed(params);
    return !t.empty() && t.find(u'=') != std::u16string_view::npos;
}

// Step 4: the value of a pair URL-encoded for requestCoding (an empty value, or a
// piece without "=", is left unchanged).
Pair encodedPair(Pair pair, int requestCoding) {
    if (pair.hasEquals && !pair.value.empty()) pair.value = kw::values::u16(encodePairValue(pair.value, requestCoding));
    return pair;
}

// Values are encoded here whatever args.encoding says, unlike in the form and multipart bodies.
// Pieces without "=" stay in the query as they are.
std::string queryUrl(const HttpArguments& args) {
    std::string url = utf16ToUtf8(args.url);
    if (trimmed(args.params).empty()) return url;
    std::u16string query;
    // A flag instead of a test for an empty query, because the first piece can itself be empty and
    // still needs a separator after it.
    bool first = true;
    for (const Pair& pair : splitPairs(args.params)) {
        if (!first) query += u'&';
        first = false;
        query += pieceText(encodedPair(pair, args.requestCoding));
    }
    return url + "?" + utf16ToUtf8(query);
}

std::string formBody(const HttpArguments& args) {
    std::string body;
    if (!hasPairs(args.params)) return body;
    for (Pair pair : splitPairs(args.params)) {
        // A piece without "=" is dropped, whereas queryUrl keeps it.
        if (!pair.hasEquals) continue;
        // With encoding on, the value is encoded for requestCoding first and that result then goes
        // through formEncode as well.
        if (args.encoding) pair = encodedPair(std::move(pair), args.requestCoding);
        if (!body.empty()) body += '&';
        body += formEncode(pair.name) + "=" + formEncode(pair.value);
    }
    return body;
}

std::vector<FormPart> multipartParts(const HttpArguments& args) {
    std::vector<FormPart> parts;
    if (!hasPairs(args.params)) return parts;
    for (Pair pair : splitPairs(args.params)) {
        // Looked for before any encoding, so the path is taken as the script wrote it.
        if (auto path = filePartPath(pair.value)) {
            std::u16string mapped = kw::server::UrlToPath(*path);
            if (mapped.empty()) failHttp(u"Invalid filename!");
            struct stat st {};
            std::string disk = utf16ToUtf8(mapped);
            // Directories and other non-regular files are refused like missing ones. The message
            // shows the path from the script, not the mapped path on disk.
            if (::stat(disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) failHttp(u"No file found " + *path);
            // A filled filePath with an empty value marks a file part; the text part below is the
            // reverse. makeMime tells them apart by filePath.
            parts.push_back({utf16ToUtf8(pair.name), {}, disk});
            continue;
        }
        if (args.encoding) pair = encodedPair(std::move(pair), args.requestCoding);
        parts.push_back({utf16ToUtf8(pair.name), utf16ToUtf8(pair.value), {}});
    }
    return parts;
}

}  // namespace

// Matching ignores ASCII case, so "get" is GET. The text is not trimmed here, and an unknown word
// gives nullopt, which planRequest turns into an error.
std::optional<HttpMethod> parseMethod(std::u16string_view text) {
    static constexpr std::pair<std::u16string_view, HttpMethod> kMethods[] = {
        {u"JSON", HttpMethod::Json}, {u"SOAP", HttpMethod::Soap}, {u"FILE", HttpMethod::File},
        {u"GET", HttpMethod::Get},   {u"POST", HttpMethod::Post}, {u"DELETE", HttpMethod::Delete},
    };
    for (const auto& [name, method] : kMethods)
        if (kw::values::asciiIEquals(text, name)) return method;
    return std::nullopt;
}

std::vector<std::pair<std::u16string, std::u16string>> requestHeaderPairs(std::u16string_view headers) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    std::u16string_view t = trimmed(headers);
    if (t.empty() || t.find(u'=') == std::u16string_view::npos) return out;
    for (Pair pair : splitPairs(headers)) {
        if (pair.name.empty()) continue;
        // Decoding works on bytes, so the value goes to the ANSI code page and back; "%41" becomes
        // "A".
        std::u16string value = kw::server::fromAnsi(kw::server::UrlDecode(kw::server::toAnsi(pair.value)));
        // Line breaks are removed after decoding, since "%0D%0A" turns into a real line break only
        // then.
        setHeader(out, withoutLineBreaks(std::move(pair.name)), withoutLineBreaks(std::move(value)));
    }
    return out;
}

// The path ends at the first ")" on the same line, and "file()" gives an empty path, not nullopt.
// When a line ends before a ")", the search goes on: in "file(a", a line break, "file(b)" the
// result is "b".
std::optional<std::u16string> filePartPath(std::u16string_view value) {
    static constexpr std::u16string_view kOpen = u"file(";
    for (size_t at = value.find(kOpen); at != std::u16string_view::npos; at = value.find(kOpen, at + 1)) {
        size_t start = at + kOpen.size();
        for (size_t i = start; i < value.size() && value[i] != u'\n'; ++i)
            if (value[i] == u')') return std::u16string(value.substr(start, i - start));
    }
    return std::nullopt;
}

RequestPlan planRequest(const HttpArguments& args, std::u16string_view userAgent) {
    std::optional<HttpMethod> method = parseMethod(args.method);
    if (!method) failHttp(kInvalidMethodMessage);

    auto headers = requestHeaderPairs(args.headers);
    RequestPlan plan;
    plan.verb = "POST";
    plan.url = utf16ToUtf8(args.url);
    std::u16string contentType;
    switch (*method) {
        case HttpMethod::Json:
        case HttpMethod::Soap:
            plan.body = kw::server::toCodePage(args.params, args.requestCoding);
            contentType =
                charsetContentType(*method == HttpMethod::Json ? u"application/json" : u"text/xml", args.requestCoding);
            if (*method == HttpMethod::Soap) setHeader(headers, u"SOAPAction", kSoapActionValue);
            break;
        case HttpMethod::File:
            plan.multipart = true;
            // contentType stays empty for FILE, because libcurl must write that header itself with
            // the boundary it picks.
            plan.parts = multipartParts(args);
            break;
        case HttpMethod::Get:
        case HttpMethod::Delete:
            plan.verb = *method == HttpMethod::Get ? "GET" : "DELETE";
            plan.url = queryUrl(args);
            contentType = charsetContentType(u"text/html", args.requestCoding);
            break;
        case HttpMethod::Post:
            plan.body = formBody(args);
            contentType = u"application/x-www-form-urlencoded; charset=utf-8";
            break;
    }
    // The function's own Content-Type (the multipart writer's for FILE) and
    // User-Agent replace what the script gave.
    std::erase_if(headers, [](const auto& h) {
        return kw::values::asciiIEquals(h.first, u"Content-Type") || kw::values::asciiIEquals(h.first, u"User-Agent");
    });
    if (!contentType.empty()) headers.emplace_back(u"Content-Type", contentType);
    headers.emplace_back(u"User-Agent", std::u16string(userAgent));
    // Converted to lines last, once all replacements are done. The Expect entry below bypasses
    // headerLine, which would write it as "Expect;" and so send an empty header instead of
    // removing it.
    for (const auto& [name, value] : headers) plan.headers.push_back(headerLine(name, value));
    // No "Expect: 100-continue" round trip before large bodies.
    plan.headers.push_back("Expect:");
    return plan;
}

}  // namespace kw::functions::http
