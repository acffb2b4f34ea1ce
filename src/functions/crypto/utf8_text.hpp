#pragma once
// The few facts about UTF-8 text the crypto primitives need. Script text reaches the
// primitives as UTF-8; lengths that scripts see are counted in UTF-16 code units.
#include <string_view>

namespace kw::functions::crypto {

// Number of UTF-16 code units of well-formed UTF-8 text (characters above U+FFFF
// count two).
size_t utf16Length(std::string_view utf8);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Orders two UTF-8 texts as their UTF-16 forms compare code unit by code unit
// (ordinal, case-sensitive). Negative, zero or positive like strcmp.
int compareUtf16Order(std::string_view a, std::string_view b);

}  // namespace kw::functions::crypto
