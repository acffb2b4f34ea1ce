// Request bodies and query strings turned into name-value lists.
#pragma once

#include <string_view>

#include "kw/server/multipart/form_data.hpp"
#include "kw/server/pages/name_value_list.hpp"

namespace kw::server {

enum class BodyKind {
    UrlEncoded,  // application/x-www-form-urlencoded, or no content type
    Multipart,   // multipart/form-data with a boundary
    Raw          // anything else (JSON, text, ...): one item named by the whole body
};
BodyKind bodyKindOf(std::string_view contentType);

// Appends the items of "a=1&b=x+y%21": split at "&", each item at its first "=",
// both sides percent-decoded ("+" is a blank) and read as UTF-8. Empty items are
// skipped; an item without "=" has an empty value.
void appendUrlEncoded(NameValueList& list, std::string_view bytes);

// Appends a Cookie header's "a=1; b=2" items (not decoded).
void appendCookies(NameValueList& list, std::string_view cookieHeader);

// Appends one item per part of a parsed form: a field's value is its text (read
// as UTF-8), a file part's value is the file name the client sent.
void appendFormParts(NameValueList& list, const kw::server::multipart::FormData& form);

// Appends a body of the given kind (not multipart: that is parsed as it streams).
void appendBody(NameValueList& list, BodyKind kind, std::string_view body);

}  // namespace kw::server
