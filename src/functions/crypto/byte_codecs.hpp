#pragma once
// Hex and Base64 forms of byte strings, in the variants the crypto functions need.
// Byte strings are std::string; nothing here knows about text encodings.
#include <string>
#include <string_view>

namespace kw::functions::crypto {

enum class HexCase { Lower, Upper };

// Two hex digits per byte.
std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

// How hex text with an odd digit count or a bad digit is read.
enum class HexReading {
    // Pairs of digits; a last single digit is a byte of its own; a character outside
    // 0-9, A-F, a-f throws CryptoError("Error: not a Hex String").
    OddDigitIsByte,
    // Whole pairs only, a last single digit is ignored; a bad character in a pair
    // throws CryptoError("Error: not a Hex String").
    PairsOnly,
    // Whole pairs only; reading stops at the first pair with a bad character and the
    // remaining bytes of the result stay zero (the result always has size/2 bytes).
    PairsStopAtBad,
};
std::string hexDecode(std::string_view hex, HexReading reading);

// Standard Base64 (RFC 4648 alphabet, "=" padding) on one line.
std::string base64Encode(std::string_view bytes);

// Standard Base64 broken into lines of 76 characters separated by CR LF (no break
// after the last line).
std::string base64EncodeLines76(std::string_view bytes);

// Decodes standard Base64, skipping every character outside the alphabet (line
// breaks, spaces, "="). A trailing group of one character carries no whole byte and
// is dropped.
std::string base64DecodeLenient(std::string_view text);

// Base64url without padding (RFC 4648 section 5).
std::string base64UrlEncode(std::string_view bytes);

// Strict Base64url: alphabet "A-Za-z0-9-_", no padding, no other characters, and a
// length that is not 1 modulo 4. Returns false (leaving `out` unspecified) otherwise.
bool base64UrlDecode(std::string_view text, std::string& out);

}  // namespace kw::functions::crypto
