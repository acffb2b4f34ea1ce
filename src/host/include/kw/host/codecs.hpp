// URL and Unicode-escape routines shared by the request pipeline, the JSON save
// function, the HTTP client and the script functions. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kw::server {

// Letters, digits and the bytes of `safe` are copied, a space becomes `space`,
// every other byte "%XY" with upper-case hex digits; with stopAtZero the input
// ends at its first zero byte (else a zero byte is "%00"). The encoders below and
// the HTTP module's are this rule with their own sets.
std::string percentEncode(std::string_view bytes, std::string_view safe, std::string_view space,
                          bool stopAtZero = false);
// Bytes up to the first zero byte; A-Z a-z 0-9 ! $ ' ( ) * - . @ _ ~ are copied,
// a space becomes "%20", every other byte "%XY" with upper-case hex digits.
std::string UrlEncode(std::string_view bytes);
// "+" becomes a space; "%" and two hex digits (either case) give that byte; any
// other "%" is copied and the scan goes on after it. Never fails.
std::string UrlDecode(std::string_view bytes);
// Decodes %XY escapes in the UTF-8 form of text (raw characters and escaped UTF-8
// may be mixed), then reads the bytes as strict UTF-8. "+" is left alone. Throws
// KwError("Exception", "No mapping for the Unicode character exists in the target
// multi-byte code page") on invalid UTF-8.
std::u16string URLDecodeMixedUTF8(std::u16string_view text);
// Replaces each valid \uXXXX by its character (an invalid one keeps its backslash),
// then passes the text through the ANSI code page: characters it cannot hold
// become "?".
std::u16string UnicodeToAnsi(std::u16string_view text);
// "\\" becomes "\", "\uXXXX" its character, every other backslash stays. No code
// page conversion.
std::u16string DecodeUnicode(std::u16string_view text);

// Strict UTF-8 to UTF-16 (no overlong forms, surrogates or code points above
// U+10FFFF); returns false and leaves out unspecified on invalid input.
bool strictUtf8ToUtf16(std::string_view utf8, std::u16string& out);

inline constexpr char kNoMappingMessage[] =
    "No mapping for the Unicode character exists in the target multi-byte code page";

}  // namespace kw::server
