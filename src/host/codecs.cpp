#include "kw/host/codecs.hpp"

#include "kw/host/ansi_codepage.hpp"
#include "kw/values/error.hpp"

namespace kw::server {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Callers holding a char cast it to unsigned char first, so that a byte above 0x7F is not
// sign-extended into another char16_t value.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads four hex digits at text[pos..pos+3]; -1 when they are not all hex.
long hex4(std::u16string_view text, size_t pos) {
    // There is no bounds check here: the caller must make sure that pos + 4 does not pass the end.
    long v = 0;
    for (size_t i = 0; i < 4; ++i) {
        int d = hexValue(text[pos + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

std::string percentEncode(std::string_view bytes, std::string_view safe, std::string_view space, bool stopAtZero) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // A zero byte either ends the output or is written as %00; the test below keeps it from
        // counting as safe.
        if (c == 0 && stopAtZero) break;
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Tested before the space branch, so a space listed in safe is kept and the space argument
        // is not used.
        if (alnum || (c != 0 && safe.find(ch) != std::string_view::npos)) {
            out += ch;
        } else if (c == ' ') {
            out += space;
        } else {
            // Byte 0xE9 becomes %E9: the high four bits index E, the low four index 9.
            out += '%';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
        }
    }
    return out;
}

std::string UrlEncode(std::string_view bytes) { return percentEncode(bytes, "!$'()*-.@_~", "%20", true); }

// Gives raw bytes without checking their encoding. A percent sign without two hex digits after it
// stays, so "a%2" and "%4G" come back unchanged.
std::string UrlDecode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < bytes.size() && hexValue(static_cast<unsigned char>(bytes[i + 1])) >= 0 &&
                   hexValue(static_cast<unsigned char>(bytes[i + 2])) >= 0) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(bytes[i + 2])));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// On false, out holds the part decoded before the bad sequence, so callers must not use it as a
// result.
bool strictUtf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        char32_t min;
        // C0 and C1 are left out because they could only start overlong forms of ASCII; leads
        // above F4 would pass U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        } else return false;
        if (i + len > in.size()) return false;
        for (int k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Catches what the lead byte alone does not: E0 80 80 is overlong, ED A0 80 is a surrogate
        // and F4 90 80 80 gives 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D
            // DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return true;
}

// Raw characters and percent-encoded UTF-8 may be mixed in one text. Unlike in UrlDecode, a plus
// sign stays a plus sign.
std::u16string URLDecodeMixedUTF8(std::u16string_view text) {
    // UTF-8 form of the text; a lone surrogate cannot be represented and counts as
    // an invalid character.
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra increment then steps
            // over the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            values::raiseUtf8(kNoMappingMessage);
        }
        if (cp < 0x80) {
            bytes += static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes += static_cast<char>(0xC0 | (cp >> 6));
            bytes += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes += static_cast<char>(0xE0 | (cp >> 12));
            bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (cp >> 18));
            bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    std::string decoded;
    decoded.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            int hi = hexValue(static_cast<unsigned char>(bytes[i + 1]));
            int lo = hexValue(static_cast<unsigned char>(bytes[i + 2]));
            if (hi >= 0 && lo >= 0) {
                decoded += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        decoded += bytes[i];
    }
    std::u16string out;
    // Checked only after all escapes are resolved, because one character may be spread over
    // several of them, as in %C3%A9.
    if (!strictUtf8ToUtf16(decoded, out)) values::raiseUtf8(kNoMappingMessage);
    return out;
}

std::u16string UnicodeToAnsi(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'u' && i + 6 <= text.size()) {
            long v = hex4(text, i + 2);
            if (v >= 0) {
                out += static_cast<char16_t>(v);
                i += 6;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return fromAnsi(toAnsi(out));
}

std::u16string DecodeUnicode(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            if (text[i + 1] == u'\\') {
                out += u'\\';
                i += 2;
                continue;
            }
            // An escape is six characters long, and one that ends exactly at the end of the text
            // still counts.
            if (text[i + 1] == u'u' && i + 6 <= text.size()) {
                long v = hex4(text, i + 2);
                if (v >= 0) {
                    out += static_cast<char16_t>(v);
                    i += 6;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace kw::server
