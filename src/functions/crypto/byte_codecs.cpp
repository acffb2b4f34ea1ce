/*
 * Turns byte strings into hex and Base64 text and back. The three Base64 encoders share one
 * routine that appends to a string, and differ in the alphabet, padding and line breaks they ask
 * of it. The two Base64 decoders share one loop driven by lookup tables built at compile time, one
 * per alphabet. Hex decoding takes a reading mode that decides what an odd digit or a bad
 * character means, and reports a rejected input by throwing, while strict Base64url reports it by
 * returning false.
 */
#include "functions/crypto/byte_codecs.hpp"

#include <array>
#include <cstdint>

#include "functions/crypto/crypto_error.hpp"

namespace kw::functions::crypto {
namespace {

constexpr char kNotHex[] = "Error: not a Hex String";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of a hex digit, or -1.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using DecodeTable = std::array<int8_t, 256>;

// Inverts a 64-character alphabet, so that the character at position i maps back to i; with the
// standard alphabet, entry 'B' becomes 1.
constexpr DecodeTable makeDecodeTable(const char* alphabet) {
    DecodeTable table{};
    // Zero is a real sextet value (the first letter, 'A'), so unused entries need -1 to be told
    // apart from it.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr DecodeTable kBase64Decode = makeDecodeTable(kBase64Alphabet);
constexpr DecodeTable kBase64UrlDecode = makeDecodeTable(kBase64UrlAlphabet);

// Appends to `out` rather than replacing it, which lets the line-breaking encoder call it once per
// line. Whole groups of three bytes become four characters; one or two bytes left over become two
// or three characters, then "=" if `pad` is set. For example "M" (0x4D) gives n = 0x4D0000,
// indexes 19 and 16, and so "TQ==".
void appendBase64(std::string& out, std::string_view bytes, const char* alphabet, bool pad) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t whole = bytes.size() / 3 * 3;
    size_t i = 0;
    for (; i < whole; i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const size_t rest = bytes.size() - whole;
    if (rest == 0) return;
    uint32_t n = uint32_t{data[i]} << 16;
    if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
}

}  // namespace

std::string hexEncode(std::string_view bytes, HexCase letters) {
    const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Goes through unsigned char because a plain char may be negative, which would index
        // outside the digit string.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[byte >> 4];
        out[2 * i + 1] = digits[byte & 15];
    }
    return out;
}

std::string hexDecode(std::string_view hex, HexReading reading) {
    const size_t pairs = hex.size() / 2;
    // Under OddDigitIsByte the last single digit gets a byte of its own: "41F" decodes to the two
    // bytes 0x41 and 0x0F.
    const bool oddByte = reading == HexReading::OddDigitIsByte && hex.size() % 2 == 1;
    std::string out(pairs + (oddByte ? 1 : 0), '\0');
    for (size_t i = 0; i < pairs; ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            // The output was zero-filled at full size, so "41zz42" returns 0x41, 0x00, 0x00 here.
            if (reading == HexReading::PairsStopAtBad) return out;
            throw CryptoError(kNotHex);
        }
        out[i] = static_cast<char>((high << 4) | low);
    }
    if (oddByte) {
        const int digit = hexValue(hex.back());
        if (digit < 0) throw CryptoError(kNotHex);
        out.back() = static_cast<char>(digit);
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    appendBase64(out, bytes, kBase64Alphabet, true);
    return out;
}

std::string base64EncodeLines76(std::string_view bytes) {
    constexpr size_t kBytesPerLine = 57;  // 57 bytes give 76 characters
    std::string out;
    // Counting two bytes of line break per full 57 bytes is enough; an exact multiple of 57
    // reserves one break more than it uses.
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / kBytesPerLine * 2);
    for (size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
        if (at != 0) out.append("\r\n");
        // 57 is a multiple of 3, so padding can appear only on the last line.
        appendBase64(out, bytes.substr(at, kBytesPerLine), kBase64Alphabet, true);
    }
    return out;
}

namespace {

// Decodes Base64 text through a 256-entry table of sextet values (-1: not in the
// alphabet). A character outside the alphabet is skipped when `skipOthers`, else
// the decode fails. Padding needs no special case: "=" is outside both alphabets.
bool decodeBase64With(std::string_view text, const DecodeTable& table, bool skipOthers, std::string& out) {
    out.reserve(out.size() + text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = table[static_cast<unsigned char>(c)];
        if (value < 0) {
            if (skipOthers) continue;
            return false;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        // Two characters hold 12 bits, of which the top 8 are the byte. "TQ" gives 19 * 64 + 16 =
        // 1232, and 1232 >> 4 is 77, the letter "M".
        out += static_cast<char>(bits >> 4);
    } else if (count == 3) {
        // Three characters hold 18 bits: two bytes and two spare low bits, which are dropped
        // without being checked.
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return true;
}

}  // namespace

std::string base64DecodeLenient(std::string_view text) {
    std::string out;
    decodeBase64With(text, kBase64Decode, true, out);
    return out;
}

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    appendBase64(out, bytes, kBase64UrlAlphabet, false);
    return out;
}

bool base64UrlDecode(std::string_view text, std::string& out) {
    // One character beyond whole groups carries just 6 bits, too few for a byte. The shared loop
    // would drop it silently, so it is refused up front.
    if (text.size() % 4 == 1) return false;
    // The shared decoder appends, so old content has to go first.
    out.clear();
    return decodeBase64With(text, kBase64UrlDecode, false, out);
}

}  // namespace kw::functions::crypto
