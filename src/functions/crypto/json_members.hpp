#pragma once
// A reader for the flat JSON objects of JSON Web Tokens: the header, the claims set
// and the script's expand object. It validates the whole text as JSON (RFC 8259) and
// keeps the top-level members in their order; nested objects and arrays are checked
// and skipped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::functions::crypto {

struct JsonMember {
    enum class Kind { String, Number, True, False, Null, Object, Array };
    std::string name;  // decoded, UTF-8
    Kind kind;
    std::string text;  // String: the decoded characters; Number/True/False/Null: the literal; else empty
};

// The members of `json` when it is one JSON object (surrounded by optional white
// space); nullopt when it is not valid JSON or not an object. Nesting deeper than
// 64 levels counts as invalid.
std::optional<std::vector<JsonMember>> readJsonObjectMembers(std::string_view json);

// Appends `utf8` as a JSON string literal: quotes, backslashes and every character
// below U+0020 or above U+007F escaped as \uXXXX (UTF-16 code units).
void appendJsonString(std::string& out, std::string_view utf8);

}  // namespace kw::functions::crypto
