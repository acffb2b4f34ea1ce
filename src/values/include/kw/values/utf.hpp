// Text helpers shared by every module. Text is UTF-16 (std::u16string) inside
// and UTF-8 at every edge. Script-visible names compare ignoring the case of the
// ASCII letters a-z only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::values {

// UTF-8 -> UTF-16. Every invalid or truncated sequence, overlong form, encoded
// surrogate or code point above U+10FFFF becomes one U+FFFD per maximal bad subpart.
std::u16string utf8ToUtf16(std::string_view utf8);
void appendUtf8ToUtf16(std::u16string& out, std::string_view utf8);
// The same into out, which has room for utf8.size() units (never more are
// needed); returns the number written.
size_t utf8ToUtf16(std::string_view utf8, char16_t* out) noexcept;
// UTF-16 -> UTF-8. A lone surrogate becomes U+FFFD (EF BF BD).
std::string utf16ToUtf8(std::u16string_view text);
void appendUtf16ToUtf8(std::string& out, std::u16string_view text);
// Shorthand for literals and ASCII/UTF-8 data.
inline std::u16string u16(std::string_view utf8) { return utf8ToUtf16(utf8); }

// ASCII-only case mapping: only a-z / A-Z change.
inline constexpr char16_t asciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
inline constexpr char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
std::u16string asciiUpper(std::u16string_view text);
std::u16string asciiLower(std::u16string_view text);
// Equality ignoring ASCII letter case.
bool asciiIEquals(std::u16string_view a, std::u16string_view b) noexcept;
// <0, 0, >0 comparing the ASCII-upper-cased texts code unit by code unit.
int asciiICompare(std::u16string_view a, std::u16string_view b) noexcept;
// Hash of the ASCII-upper-cased text (FNV-1a over code units); equal for names
// that asciiIEquals.
uint32_t asciiIHash(std::u16string_view text) noexcept;

// Decimal text of an integer, as UTF-16.
std::u16string intToText(int64_t v);
std::u16string uintToText(uint64_t v);
// The same texts appended to `out`.
void appendIntText(std::u16string& out, int64_t v);
void appendUintText(std::u16string& out, uint64_t v);
// The same texts written into a buffer so that they end at `end`, which needs room
// for kMaxIntDigits characters before it; returns where the text starts.
inline constexpr size_t kMaxIntDigits = 20;  // the sign and 19 digits, or 20 digits
char16_t* uintDigitsBefore(char16_t* end, uint64_t v) noexcept;
char16_t* intDigitsBefore(char16_t* end, int64_t v) noexcept;

}  // namespace kw::values
