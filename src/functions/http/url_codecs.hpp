// The URL encoders and decoders the text functions and the HTTP client choose by
// code page, over the host's ANSI-style routines (kw/host/codecs.hpp).
//
//   encoder       unchanged                          space  everything else
//   ANSI-style    A-Z a-z 0-9 ! $ ' ( ) * - . @ _ ~  %20    %XY per byte
//   UTF-8 style   A-Z a-z 0-9 ! $ ' ( ) * - . @ _    +      %XY per UTF-8 byte
//   general       A-Z a-z 0-9 $ ( ) * , - . : @ _    +      %XY per byte
//   form          A-Z a-z 0-9 * - . _                +      %XY per UTF-8 byte
// Hex digits are written upper-case; the decoders accept both cases.
#pragma once

#include <string>
#include <string_view>

namespace kw::functions::http {

inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageGbk = 936;

// The UTF-8 style encoder of a text.
std::string utf8StyleEncode(std::u16string_view text);
// The general encoder on bytes (its decoder is the ANSI-style one, UrlDecode).
std::string generalEncode(std::string_view bytes);
// The form writer's encoding of one name or value (application/x-www-form-urlencoded).
std::string formEncode(std::u16string_view text);

// URLencode's encoding by code page: 936 the ANSI bytes through the ANSI-style
// encoder; 65001 the UTF-8 style encoder; any other the general encoder over the
// UTF-8 bytes; the last two with every "+" written "%20".
std::u16string encodeUrlText(std::u16string_view content, int codePage);
// URLencode's decoding by code page (also the HTTP client's response decoding):
// 936 the ANSI bytes through the ANSI-style decoder, read back as ANSI; 65001 "+"
// as space, then the strict mixed UTF-8 decoder (throws its KwError on invalid
// UTF-8); any other the general decoder, its bytes read as UTF-8.
std::u16string decodeUrlText(std::u16string_view content, int codePage);
// The HTTP client's encoding of a pair value: the ANSI bytes (936) or the UTF-8
// bytes (any other) through the ANSI-style encoder.
std::string encodePairValue(std::u16string_view value, int requestCoding);

}  // namespace kw::functions::http
