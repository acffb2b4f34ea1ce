// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw::values {

std::string base64Encode(std::string_view bytes);
void appendBase64(std::string& out, std::string_view bytes);
// Length of the encoding of n bytes, and encoding into a buffer of that size.
inline size_t base64Length(size_t n) { return (n + 2) / 3 * 4; }
void base64EncodeTo(std::string_view bytes, char* out);
// Decodes standard Base64; blanks and line breaks are skipped, padding optional.
// nullopt on a character outside the alphabet or a misplaced "=".
std::optional<std::string> base64Decode(std::u16string_view text);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace kw::values
