/*
 * Splits query strings, cookie headers and request bodies into UTF-16 name-value items. The
 * content type selects a body kind; appendBody handles URL-encoded and raw bodies, while
 * appendFormParts takes a form that is already parsed. The functions append in input order, so
 * repeated names stay as separate items and earlier list contents are kept.
 */
#include "kw/server/pages/form_body.hpp"

#include "kw/host/codecs.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

// Only text is folded to lower case, so prefix must be given in lower case.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string_view trimAscii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

BodyKind bodyKindOf(std::string_view contentType) {
    contentType = trimAscii(contentType);
    if (contentType.empty() || startsWithIgnoreCase(contentType, "application/x-www-form-urlencoded"))
        return BodyKind::UrlEncoded;
    // Without a usable boundary the body cannot be split into parts, so the type falls through to
    // Raw.
    if (startsWithIgnoreCase(contentType, "multipart/form-data") &&
        kw::server::multipart::formDataBoundary(contentType))
        return BodyKind::Multipart;
    return BodyKind::Raw;
}

void appendUrlEncoded(NameValueList& list, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t amp = bytes.find('&');
        std::string_view item = bytes.substr(0, amp);
        // The npos test ends the loop after the last item; npos + 1 would wrap to 0 and read the
        // same bytes again forever.
        bytes = amp == std::string_view::npos ? std::string_view() : bytes.substr(amp + 1);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        // Decoding comes after both splits, so escaped delimiters stay data: "a=1%262" gives the
        // name "a" and the value "1&2".
        std::string name = UrlDecode(item.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : UrlDecode(item.substr(eq + 1));
        list.Add(kw::values::utf8ToUtf16(name), kw::values::utf8ToUtf16(value));
    }
}

void appendCookies(NameValueList& list, std::string_view header) {
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view item = trimAscii(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        std::string_view name = trimAscii(item.substr(0, eq));
        // Only the first "=" separates, so "t=ab==" keeps "ab==" as its value.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : trimAscii(item.substr(eq + 1));
        list.Add(kw::values::utf8ToUtf16(name), kw::values::utf8ToUtf16(value));
    }
}

void appendFormParts(NameValueList& list, const kw::server::multipart::FormData& form) {
    for (const auto& part : form.parts()) {
        std::u16string name = kw::values::utf8ToUtf16(part.name());
        if (part.isFile()) list.Add(name, kw::values::utf8ToUtf16(*part.headers.fileName));
        else list.Add(name, kw::values::utf8ToUtf16(form.bytes(part)));
    }
}

void appendBody(NameValueList& list, BodyKind kind, std::string_view body) {
    if (body.empty()) return;
    if (kind == BodyKind::UrlEncoded) return appendUrlEncoded(list, body);
    // Any kind but UrlEncoded ends here, so a Multipart body passed in would become one raw item.
    list.Add(kw::values::utf8ToUtf16(body), u"");
}

}  // namespace kw::server
