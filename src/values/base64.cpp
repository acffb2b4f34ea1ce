/*
 * Converts between raw bytes and base64 text, with both directions working from the same alphabet.
 * Encoding sizes the output first and then writes straight into it, three bytes to four
 * characters. Decoding shifts six bits at a time into an accumulator, skips blanks and line
 * breaks, and returns nullopt on bad input.
 */
#include "kw/values/base64.hpp"

#include <array>
#include <cstdint>

namespace kw::values {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks bytes outside it.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

template <class Char>
std::optional<std::string> decode(std::basic_string_view<Char> text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (Char ch : text) {
        uint32_t c = uint32_t(ch);
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        // The range test must precede the lookup, as UTF-16 units can exceed the 256 entries.
        if (pad != 0 || c > 255 || kDecode[c] < 0) return std::nullopt;  // data after padding
        acc = (acc << 6) | uint32_t(kDecode[c]);
        bits += 6;
        // For "TQ", 12 bits have arrived: the top 8 give 77, 'M', and 4 stay behind.
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    if (pad > 2) return std::nullopt;
    return out;
}
}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    size_t base = out.size();
    out.resize(base + base64Length(bytes.size()));
    base64EncodeTo(bytes, out.data() + base);
}

// The caller provides base64Length(bytes.size()) characters at o; no terminator is written.
void base64EncodeTo(std::string_view bytes, char* o) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8) | s[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    // One or two bytes remain, padded with zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < n) {
        uint32_t v = uint32_t(s[i]) << 16;
        if (i + 1 < n) v |= uint32_t(s[i + 1]) << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

std::optional<std::string> base64Decode(std::u16string_view text) { return decode(text); }
std::optional<std::string> base64Decode(std::string_view text) { return decode(text); }

}  // namespace kw::values
