#pragma once
// Small text helpers of the file provider.
#include <string>
#include <string_view>

namespace kw::server {

// Without leading and trailing characters at or below the blank (control
// characters included), as configuration values and header parts are trimmed.
std::string_view trimBlanks(std::string_view text);
// ASCII letters upper-cased; other bytes unchanged.
std::string upperAscii(std::string_view text);
// Every %XY (two hex digits) becomes that byte; other characters, "+" included,
// are kept. URL paths keep "+" literal, unlike form data.
std::string percentDecodePath(std::string_view text);
// The bytes read as UTF-8: every ill-formed sequence (overlong forms, surrogates,
// truncated sequences, stray continuation bytes) becomes U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace kw::server
