// UTF-8 <-> UTF-16 conversion and ASCII-only case folding.
#include "kw/values/utf.hpp"

#include <array>
#include <cstring>

namespace kw::values {

namespace {
// Stands in for bad input in both directions: malformed bytes when decoding, lone surrogates when
// encoding. It fits one UTF-16 unit, which the size bounds of both append functions rely on.
constexpr char16_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns the code point (or U+FFFD for a
// maximal invalid subpart) and advances i.
inline uint32_t decodeUtf8(const unsigned char* s, size_t n, size_t& i) {
    // The caller must ensure i < n, since the lead byte is read without a check. Each path
    // advances i by at least one, so the caller's loop ends on malformed input too.
    unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len;
    uint32_t cp;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the second byte,
    // and the loop widens it again afterwards.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They fall
    // to the last branch, as stray continuation bytes do.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which has a
        // shorter form.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        // The same overlong rule for four bytes: after 0xF0, a second byte below 0x90 would stay
        // under U+10000.
        if (c == 0xF0) lo = 0x90;
        // Keeps the result at or below U+10FFFF, the last code point.
        if (c == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
        if (j >= n) {
            i = j;
            return kReplacement;
        }
        unsigned char d = s[j];
        if (d < lo || d > hi) {
            // Stops at the offending byte without consuming it, so it is decoded afresh on the
            // next call. E2 82 41 gives U+FFFD and then 'A'.
            i = j;
            return kReplacement;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (d & 0x3F);
    }
    i = j;
    return cp;
}
}  // namespace

// The caller supplies the buffer, which needs room for one unit per input byte. No terminator is
// written; the result is the number of units stored.
size_t utf8ToUtf16(std::string_view utf8, char16_t* out) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    char16_t* o = out;
    size_t i = 0;
    while (i < n) {
        // ASCII fast path, 8 bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            __builtin_memcpy(&w, s + i, 8);
            // A set top bit marks a non-ASCII byte. On a little-endian machine the lowest set bit
            // belongs to the earliest byte: for 'a', 'b', 0xC3 it is bit 23, and 23 / 8 = 2 ASCII
            // bytes to copy.
            if (uint64_t high = w & 0x8080808080808080ULL) {
                // The ASCII bytes before the first other one.
                const size_t ascii = size_t(__builtin_ctzll(high) / 8);
                for (size_t k = 0; k < ascii; ++k) *o++ = s[i + k];
                i += ascii;
                break;
            }
            for (int k = 0; k < 8; ++k) *o++ = s[i + k];
            i += 8;
        }
        // The fast path may have used up the input exactly, so the read below needs this check.
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        // Well-formed two-byte sequences (U+0080-U+07FF) directly.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            *o++ = char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        uint32_t cp = decodeUtf8(s, n, i);
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair. U+1F600 leaves
            // 0xF600, giving 0xD83D and 0xDE00.
            cp -= 0x10000;
            *o++ = char16_t(0xD800 + (cp >> 10));
            *o++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = char16_t(cp);
        }
    }
    return size_t(o - out);
}

void appendUtf8ToUtf16(std::u16string& out, std::string_view utf8) {
    const size_t base = out.size();
    out.resize(base + utf8.size());  // never more UTF-16 units than bytes
    // The second resize trims the surplus: "é" takes two bytes but yields one unit.
    out.resize(base + utf8ToUtf16(utf8, out.data() + base));
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    appendUtf8ToUtf16(out, utf8);
    return out;
}

void appendUtf16ToUtf8(std::string& out, std::u16string_view text) {
    size_t n = text.size();
    size_t base = out.size();
    // A surrogate pair needs four bytes for two units, so it stays within this bound as well.
    out.resize(base + n * 3);  // at most 3 bytes per UTF-16 unit
    char* o = out.data() + base;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = text[i];
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
            continue;
        }
        // The i + 1 < n test must come before the reads of text[i + 1]. A high surrogate without a
        // low one after it drops through to the replacement below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low surrogate, which is already part of cp.
            ++i;
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    }
    // The difference is taken from the start of out, so it counts the text that was there before
    // the call.
    out.resize(size_t(o - out.data()));
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    appendUtf16ToUtf8(out, text);
    return out;
}

std::u16string asciiUpper(std::u16string_view text) {
    std::u16string r(text);
    for (auto& c : r) c = asciiUpper(c);
    return r;
}

std::u16string asciiLower(std::u16string_view text) {
    std::u16string r(text);
    for (auto& c : r) c = asciiLower(c);
    return r;
}

// Texts of different length are unequal at once, which also lets the loops below index both with
// one bound.
bool asciiIEquals(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    const size_t n = a.size();
    size_t i = 0;
    // Four code units at a time while they are the same (the usual case: one spelling).
    for (; i + 4 <= n; i += 4) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        // Leaves i at the start of the differing block, so the loop below checks those units again
        // with case folded.
        if (x != y) break;
    }
    for (; i < n; ++i)
        if (a[i] != b[i] && asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}

// Orders by upper-cased code units, not by code points or locale. When one text is a prefix of the
// other, the shorter comes first.
int asciiICompare(std::u16string_view a, std::u16string_view b) noexcept {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = asciiUpper(a[i]), y = asciiUpper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Folds case before mixing, so texts that asciiIEquals accepts hash alike. A change to the folding
// must be made in both.
uint32_t asciiIHash(std::u16string_view text) noexcept {
    uint32_t h = 2166136261u;
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    // Two code units a round: half the loop's own steps.
    for (; end - p >= 2; p += 2) {
        h = (h ^ asciiUpper(p[0])) * 16777619u;
        h = (h ^ asciiUpper(p[1])) * 16777619u;
    }
    if (p != end) h = (h ^ asciiUpper(*p)) * 16777619u;
    return h;
}

namespace {
// The texts "00" to "99", two characters each.
constexpr auto kDigitPairs = [] {
    std::array<char16_t, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        // The pair for n starts at index 2 * n: 47 puts '4' at 94 and '7' at 95.
        pairs[2 * i] = char16_t(u'0' + i / 10);
        pairs[2 * i + 1] = char16_t(u'0' + i % 10);
    }
    return pairs;
}();
}  // namespace

// Writes backwards from end and returns the first digit, without a terminator. Up to 20 units
// before end must be writable. 12345 stores "45", then "23", then "1".
char16_t* uintDigitsBefore(char16_t* end, uint64_t v) noexcept {
    // From the end, two digits per division.
    char16_t* p = end;
    while (v > 0xFFFFFFFFu) {
        const size_t pair = size_t(v % 100) * 2;
        v /= 100;
        p -= 2;
        p[0] = kDigitPairs[pair];
        p[1] = kDigitPairs[pair + 1];
    }
    // The rest in 32 bits, whose divisions are cheaper.
    uint32_t w = uint32_t(v);
    while (w >= 100) {
        const size_t pair = size_t(w % 100) * 2;
        w /= 100;
        p -= 2;
        p[0] = kDigitPairs[pair];
        p[1] = kDigitPairs[pair + 1];
    }
    v = w;
    // One or two digits remain. The single-digit branch also writes the "0" for a zero value, so
    // the result is not empty.
    if (v >= 10) {
        p -= 2;
        p[0] = kDigitPairs[size_t(v) * 2];
        p[1] = kDigitPairs[size_t(v) * 2 + 1];
    } else {
        *--p = char16_t(u'0' + v);
    }
    return p;
}

char16_t* intDigitsBefore(char16_t* end, int64_t v) noexcept {
    if (v >= 0) return uintDigitsBefore(end, uint64_t(v));
    // Negating in unsigned arithmetic gives the right magnitude for the smallest int64_t too,
    // where -v would overflow.
    char16_t* p = uintDigitsBefore(end, 0 - uint64_t(v));
    *--p = u'-';
    return p;
}

void appendUintText(std::u16string& out, uint64_t v) {
    // The buffer must hold 20 units: the digits of the largest uint64_t, or a sign and 19 digits
    // for the smallest int64_t.
    char16_t buf[kMaxIntDigits];
    char16_t* const end = buf + kMaxIntDigits;
    const char16_t* p = uintDigitsBefore(end, v);
    out.append(p, size_t(end - p));
}

void appendIntText(std::u16string& out, int64_t v) {
    char16_t buf[kMaxIntDigits];
    char16_t* const end = buf + kMaxIntDigits;
    const char16_t* p = intDigitsBefore(end, v);
    out.append(p, size_t(end - p));
}

std::u16string uintToText(uint64_t v) {
    std::u16string r;
    appendUintText(r, v);
    return r;
}

std::u16string intToText(int64_t v) {
    std::u16string r;
    appendIntText(r, v);
    return r;
}

}  // namespace kw::values
