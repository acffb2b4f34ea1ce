#include "kw/server/response/script_response.hpp"

#include <array>
#include <type_traits>

#include "kw/host/zlib_stream.hpp"

namespace kw::server {

namespace {

constexpr char kHtmlType[] = "text/html;Charset=UTF-8";
constexpr char kJsonType[] = "application/json;Charset=UTF-8";

template <class Char>
bool blank(std::basic_string_view<Char> text) {
    // Every byte of a multi-byte UTF-8 sequence is above 0x20, like its character.
    using Unsigned = std::make_unsigned_t<Char>;
    for (Char c : text)
        if (static_cast<Unsigned>(c) > 0x20) return false;
    return true;
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when one of the words occurs in text as a whole word (case-sensitive),
// as the regular expression \b(w1|w2|...)\b finds it.
template <std::size_t N>
bool containsWholeWord(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words) {
        for (std::size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + 1)) {
            bool startOk = at == 0 || !isWordChar(text[at - 1]);
            std::size_t end = at + w.size();
            bool endOk = end == text.size() || !isWordChar(text[end]);
            if (startOk && endOk) return true;
        }
    }
    return false;
}

constexpr std::array<std::string_view, 7> kUncompressedSegments = {"ask",     "info",    "restart", "upfile",
                                                                   "upfile2", "upcache", "upfiles"};

}  // namespace

bool isBlankText(std::string_view text) { return blank(text); }
bool isBlankText(std::u16string_view text) { return blank(text); }

HttpResponse FinishScriptResponse(ScriptResponseDraft draft) {
    HttpResponse response;
    response.status = draft.status;
    response.reason = std::move(draft.reason);
    response.headers = std::move(draft.headers);
    HeaderList& headers = response.headers;

    // 1. Content type and body text.
    std::string text;
    if (draft.textChecked ? !draft.text.empty() : !isBlankText(draft.text)) {
        text = std::move(draft.text);
        if (!headers.contains("Content-Type")) headers.set("Content-Type", kHtmlType);
        if (isJsonText(text)) headers.set("Content-Type", kJsonType);
    } else {
        if (!headers.contains("Content-Type")) headers.set("Content-Type", kJsonType);
        text = std::move(draft.envelopeJson);
    }

    // 2. A Content-Encoding set by the script survives only as "gzip".
    bool askedGzip = false;
    if (const std::string* enc = headers.find("Content-Encoding")) {
        askedGzip = equalsIgnoreCase(*enc, "gzip");
        if (askedGzip) headers.set("Content-Encoding", "gzip");
        else headers.remove("Content-Encoding");
    }

    // 3. Compression.
    bool compress = !containsWholeWord(draft.segment0, kUncompressedSegments) && (draft.gzipSetting || askedGzip);
    headers.remove("Content-Encoding");
    if (compress) {
        try {
            response.body = zlibCompress(text, ZCompressionLevel::Max, true);
            headers.set("Content-Encoding", "gzip");
        } catch (...) {
            response.body = std::move(text);  // sent uncompressed when compression fails
        }
    } else {
        response.body = std::move(text);
    }

    // 4. Permanent redirect (the router decided that one applies).
    if (draft.redirectTo && draft.method == "GET") {
        response.status = 301;
        response.reason = "Moved permanently";
        headers.set("Location", *draft.redirectTo + draft.requestPath);
    }

    // 5. and 6. Identification and cross-origin headers.
    addIdentificationHeaders(headers, draft.serverCaption, draft.serverVer);
    if (draft.jsOrigin) addCrossOriginHeaders(headers);
    if (draft.method == "HEAD") response.sendBody = false;
    return response;
}

}  // namespace kw::server
