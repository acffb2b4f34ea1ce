#include "functions/http/url_codecs.hpp"

#include "kw/host/ansi_codepage.hpp"
#include "kw/host/codecs.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Copies bytes that are letters, digits or in `safe`; a space becomes "+"; every
// other byte "%XY".
std::string encodeBytes(std::string_view bytes, std::string_view safe) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlnum(c) || (c != 0 && safe.find(ch) != std::string_view::npos)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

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

std::string generalDecode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string encodeUrlText(std::u16string_view content, int codePage) {
    if (codePage == kCodePageGbk) return kw::values::u16(kw::server::UrlEncode(kw::server::toAnsi(content)));
    if (codePage == kCodePageUtf8) return plusAsPercent20(utf8StyleEncode(content));
    return plusAsPercent20(generalEncode(kw::values::utf16ToUtf8(content)));
}

std::u16string decodeUrlText(std::u16string_view content, int codePage) {
    if (codePage == kCodePageGbk) return kw::server::fromAnsi(kw::server::UrlDecode(kw::server::toAnsi(content)));
    if (codePage == kCodePageUtf8) {
        std::u16string spaced(content);
        for (char16_t& c : spaced)
            if (c == u'+') c = u' ';
        return kw::server::URLDecodeMixedUTF8(spaced);
    }
    return kw::values::utf8ToUtf16(generalDecode(kw::values::utf16ToUtf8(content)));
}

std::string encodePairValue(std::u16string_view value, int requestCoding) {
    return kw::server::UrlEncode(requestCoding == kCodePageGbk ? kw::server::toAnsi(value)
                                                               : kw::values::utf16ToUtf8(value));
}

}  // namespace kw::functions::http
