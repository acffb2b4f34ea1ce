/*
 * Encodes and decodes URL text by choosing the bytes (ANSI or UTF-8) and the characters left
 * unescaped. The "+" style encoders share encodeBytes and differ only in their safe set, while
 * code page 936 and pair values use the host's UrlEncode.
 */
#include "functions/http/url_codecs.hpp"

#include "kw/host/ansi_codepage.hpp"
#include "kw/host/codecs.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

// Letters, digits and `safe` copied, a space as "+", every other byte %XY.
std::string encodeBytes(std::string_view bytes, std::string_view safe) {
    return kw::server::percentEncode(bytes, safe, "+");
}

// Every "+" here stands for a space, because no safe set contains "+" and a literal one is already
// "%2B": "a b+c" arrives as "a+b%2Bc" and leaves as "a%20b%2Bc".
std::u16string plusAsPercent20(std::string_view encoded) {
    std::u16string out;
    out.reserve(encoded.size());
    for (char c : encoded) {
        if (c == '+') out += u"%20";
        else out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace

std::string utf8StyleEncode(std::u16string_view text) {
    return encodeBytes(kw::values::utf16ToUtf8(text), "!$'()*-.@_");
}

std::string generalEncode(std::string_view bytes) { return encodeBytes(bytes, "$()*,-.:@_"); }

std::string formEncode(std::u16string_view text) { return encodeBytes(kw::values::utf16ToUtf8(text), "*-._"); }

std::u16string encodeUrlText(std::u16string_view content, int codePage) {
    if (codePage == kCodePageGbk) return kw::values::u16(kw::server::UrlEncode(kw::server::toAnsi(content)));
    if (codePage == kCodePageUtf8) return plusAsPercent20(utf8StyleEncode(content));
    return plusAsPercent20(generalEncode(kw::values::utf16ToUtf8(content)));
}

std::u16string decodeUrlText(std::u16string_view content, int codePage) {
    if (codePage == kCodePageGbk) return kw::server::fromAnsi(kw::server::UrlDecode(kw::server::toAnsi(content)));
    if (codePage == kCodePageUtf8) {
        std::u16string spaced(content);
        // This must precede the decoding; afterwards a "+" decoded from "%2B" would be turned into
        // a space too.
        for (char16_t& c : spaced)
            if (c == u'+') c = u' ';
        return kw::server::URLDecodeMixedUTF8(spaced);
    }
    return kw::values::utf8ToUtf16(kw::server::UrlDecode(kw::values::utf16ToUtf8(content)));
}

// "&" and "=" inside the value are escaped, so it cannot break up the pair list it is put into.
std::string encodePairValue(std::u16string_view value, int requestCoding) {
    return kw::server::UrlEncode(requestCoding == kCodePageGbk ? kw::server::toAnsi(value)
                                                               : kw::values::utf16ToUtf8(value));
}

}  // namespace kw::functions::http
