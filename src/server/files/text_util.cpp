/*
 * Trims, upper-cases, percent-decodes and repairs text byte by byte, without the locale and
 * without shared state. trimBlanks returns a view into the caller's bytes, which must outlive it;
 * the other functions return new strings. Percent-decoding can yield any byte, NUL and broken
 * UTF-8 included; sanitizeUtf8 replaces only what is ill-formed, so a NUL passes through it.
 */
#include "text_util.hpp"

namespace kw::server {

// Without the unsigned cast, bytes from 0x80 would be negative where char is signed and be trimmed
// as blanks.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecodePath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                // The new byte is not read again, so "%252F" becomes "%2F" and not "/".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        int length = 0;
        char32_t min = 0, cp = 0;
        if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, cp = c & 0x07;
        bool ok = length > 0 && i + std::size_t(length) <= bytes.size();
        for (int k = 1; ok && k < length; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + std::size_t(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the 0x80 at which two bytes are needed, so this overlong
        // "/" is rejected.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out += kReplacement;
            // Moves on by one byte only: C3 41 gives U+FFFD and keeps the "A", while a cut-off E2
            // 82 gives two U+FFFD.
            ++i;
            continue;
        }
        out.append(bytes.substr(i, std::size_t(length)));
        i += std::size_t(length);
    }
    return out;
}

}  // namespace kw::server
