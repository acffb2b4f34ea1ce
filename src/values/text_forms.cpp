// Number text forms (locale-neutral) and the parsers used when texts are read
// as numbers.
#include "kw/values/text_forms.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::values {

namespace {
// A second decimal separator that scanFloat accepts besides the point. No other data depends on
// it, so relaxed ordering is enough.
std::atomic<char16_t> gLocaleSep{u'.'};

[[noreturn]] void invalidOp() { raiseUtf8("EInvalidOp", "Invalid floating point operation"); }

// Writes the float text form into buf (ASCII); returns its length.
size_t formatFloat(double v, char* out) {
    if (std::isnan(v)) {
        std::memcpy(out, "NAN", 3);
        return 3;
    }
    if (std::isinf(v)) {
        if (v < 0) {
            std::memcpy(out, "-INF", 4);
            return 4;
        }
        std::memcpy(out, "INF", 3);
        return 3;
    }
    // Catches negative zero too, which therefore prints as 0 without a sign.
    if (v == 0) {
        out[0] = '0';
        return 1;
    }
    char buf[40];
    // The shortest round-trip digits are the 15-digit rounding whenever there
    // are at most 15 of them; otherwise round to 15 significant digits.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // Counts the digits before the exponent. 0.1 gives 1e-01 with one digit; 0.1 + 0.2 gives
    // 3.0000000000000004e-01 with 17, so it is rounded again and ends up as 0.3.
    size_t mantissaDigits = 0;
    for (const char* q = buf; q < res.ptr && *q != 'e'; ++q) mantissaDigits += (*q >= '0' && *q <= '9');
    // The precision counts digits after the point, so 14 gives 15 significant digits.
    if (mantissaDigits > 15) res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    // buf: [-]d[.ddd]e[+-]XX
    char* p = buf;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    char digits[24];
    int nd = 0;
    digits[nd++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[nd++] = *p++;
    }
    ++p;  // 'e'
    int exp = 0;
    // from_chars does not accept a leading plus sign, so it is skipped.
    std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exp);
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    char* o = out;
    if (neg) *o++ = '-';
    // Plain notation covers exponents -4 to 14: 0.0001 stays as it is and 0.00001 becomes 1E-5,
    // while 1e14 is written out and 1e15 becomes 1E15.
    if (exp >= -4 && exp < 15) {
        if (exp < 0) {
            *o++ = '0';
            *o++ = '.';
            // Fills the gap after the point: digits 12 with exponent -3 get two zeros and give
            // 0.0012.
            for (int i = -1; i > exp; --i) *o++ = '0';
            for (int i = 0; i < nd; ++i) *o++ = digits[i];
        } else {
            // Places beyond the stored digits are zeros: digits 12 with exponent 3 give 1200.
            for (int i = 0; i <= exp; ++i) *o++ = i < nd ? digits[i] : '0';
            if (nd > exp + 1) {
                *o++ = '.';
                for (int i = exp + 1; i < nd; ++i) *o++ = digits[i];
            }
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            for (int i = 1; i < nd; ++i) *o++ = digits[i];
        }
        *o++ = 'E';
        if (exp < 0) {
            *o++ = '-';
            exp = -exp;
        }
        auto r = std::to_chars(o, o + 8, exp);
        o = r.ptr;
    }
    return size_t(o - out);
}

// The value is held in ten-thousandths: -12500 splits into whole 1 and fraction 2500, and prints
// as -1.25.
size_t formatCurrency(KwCurrency c, char* out) {
    char* o = out;
    // Negating as unsigned also gives the lowest int64_t its magnitude without overflow.
    uint64_t mag = c.scaled < 0 ? 0 - uint64_t(c.scaled) : uint64_t(c.scaled);
    if (c.scaled < 0) *o++ = '-';
    uint64_t whole = mag / 10000, frac = mag % 10000;
    o = std::to_chars(o, o + 24, whole).ptr;
    if (frac != 0) {
        // All four places are written first to keep the leading zeros: a fraction of 50 becomes
        // 0050 and, once trimmed, .005.
        char f[4] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                     char('0' + frac % 10)};
        int n = 4;
        while (f[n - 1] == '0') --n;
        *o++ = '.';
        for (int i = 0; i < n; ++i) *o++ = f[i];
    }
    return size_t(o - out);
}

std::u16string widen(const char* s, size_t n) { return std::u16string(s, s + n); }

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Strict integer syntax. bits: 32 or 64. Decimal must fit the signed range; hex
// may use the unsigned width and is reinterpreted.
bool parseInteger(std::u16string_view t, int bits, int64_t& out) {
    size_t i = 0, n = t.size();
    bool neg = false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        neg = t[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && t[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Refuses an empty text, a lone sign and a bare hex prefix.
    if (i >= n) return false;
    uint64_t v = 0;
    if (hex) {
        const uint64_t maxv = bits == 32 ? 0xFFFFFFFFull : ~0ull;
        for (; i < n; ++i) {
            int d = hexDigit(t[i]);
            if (d < 0) return false;
            // Tested before the shift, so no high bits are lost.
            if (v > (maxv >> 4)) return false;
            v = (v << 4) | uint64_t(d);
            if (v > maxv) return false;
        }
        // Hex digits are a bit pattern: at 32 bits $FFFFFFFF reads as -1, and a minus sign in
        // front makes it 1.
        int64_t s = bits == 32 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
        out = neg ? int64_t(0 - uint64_t(s)) : s;
        // Negating $80000000 gives 2147483648, which this wraps back to -2147483648.
        if (bits == 32) out = int32_t(uint32_t(uint64_t(out)));
        return true;
    }
    // The negative side reaches one further than the positive one.
    const uint64_t limit =
        bits == 32 ? (neg ? 0x80000000ull : 0x7FFFFFFFull) : (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
    for (; i < n; ++i) {
        char16_t c = t[i];
        if (c < u'0' || c > u'9') return false;
        uint64_t d = uint64_t(c - u'0');
        // Checks v * 10 + d against the limit without overflowing. At 32 bits with v = 214748364,
        // a 7 passes because (2147483647 - 7) / 10 is 214748364, while an 8 gives 214748363 and is
        // refused.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

// Float syntax check; fills ascii with the number in C syntax ("." separator,
// no "+" sign). Returns false on a syntax error.
struct FloatSyntax {
    // The digits stay as text, so the currency parser can work on the exact decimal number.
    bool neg = false;
    std::string intDigits, fracDigits;
    int64_t exponent = 0;
};

bool scanFloat(std::u16string_view t, FloatSyntax& f) {
    size_t i = 0, n = t.size();
    // Read once, so a change on another thread cannot affect a scan halfway.
    char16_t sep = gLocaleSep.load(std::memory_order_relaxed);
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        f.neg = t[i] == u'-';
        ++i;
    }
    while (i < n && t[i] >= u'0' && t[i] <= u'9') f.intDigits += char(t[i++]);
    if (i < n && (t[i] == u'.' || t[i] == sep)) {
        ++i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') f.fracDigits += char(t[i++]);
    }
    // Digits on one side are enough, so "5." and ".5" pass, but a lone separator does not.
    if (f.intDigits.empty() && f.fracDigits.empty()) return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (t[i] == u'+' || t[i] == u'-')) {
            eneg = t[i] == u'-';
            ++i;
        }
        if (i >= n) return false;
        int64_t e = 0;
        for (; i < n; ++i) {
            if (t[i] < u'0' || t[i] > u'9') return false;
            // The exponent stops growing once it reaches 100000, which prevents overflow; the
            // remaining characters are still checked to be digits.
            if (e < 100000) e = e * 10 + (t[i] - u'0');
        }
        f.exponent = eneg ? -e : e;
    }
    // Anything left over, a trailing blank included, makes the text invalid.
    return i == n;
}

[[noreturn]] void notInteger(std::u16string_view text) {
    throw KwError(kErrConvert, u"'" + std::u16string(text) + u"' is not a valid integer value");
}
[[noreturn]] void notFloat(std::u16string_view text) {
    throw KwError(kErrConvert, u"'" + std::u16string(text) + u"' is not a valid floating point value");
}
}  // namespace

size_t formatFloatAscii(double v, char* buf) { return formatFloat(v, buf); }
size_t formatCurrencyAscii(KwCurrency c, char* buf) { return formatCurrency(c, buf); }

std::u16string floatToText(double v) {
    // The formatter writes no terminator, so the length must be kept. The longest forms, such as
    // -1.23456789012345E-308, take 22 characters.
    char buf[48];
    size_t n = formatFloat(v, buf);
    return widen(buf, n);
}
void appendFloatText(std::string& out, double v) {
    char buf[48];
    out.append(buf, formatFloat(v, buf));
}
void appendFloatText(std::u16string& out, double v) {
    char buf[48];
    size_t n = formatFloat(v, buf);
    out.append(buf, buf + n);
}
std::u16string currencyToText(KwCurrency c) {
    char buf[32];
    size_t n = formatCurrency(c, buf);
    return widen(buf, n);
}
void appendCurrencyText(std::string& out, KwCurrency c) {
    char buf[32];
    out.append(buf, formatCurrency(c, buf));
}

bool textToBoolean(std::u16string_view text) noexcept {
    if (text.empty()) return false;
    // The longest false word has five letters, so a longer text is true without comparing.
    // Anything not listed is true, for example "2" or "00".
    if (text.size() > 5) return true;
    static constexpr std::u16string_view kFalse[] = {u"0", u"F", u"N", u"FALSE", u"NO"};
    for (auto f : kFalse)
        if (asciiIEquals(text, f)) return false;
    return true;
}

bool tryTextToInteger(std::u16string_view text, int32_t& out) noexcept {
    int64_t v;
    if (!parseInteger(text, 32, v)) return false;
    // The narrowing loses nothing, because the 32-bit parse already kept the value in range.
    out = int32_t(v);
    return true;
}
bool tryTextToLargeInt(std::u16string_view text, int64_t& out) noexcept { return parseInteger(text, 64, out); }

int32_t textToInteger(std::u16string_view text) {
    int32_t v;
    if (!tryTextToInteger(text, v)) notInteger(text);
    return v;
}
int64_t textToLargeInt(std::u16string_view text) {
    int64_t v;
    if (!tryTextToLargeInt(text, v)) notInteger(text);
    return v;
}

bool tryTextToFloat(std::u16string_view text, double& out) noexcept {
    FloatSyntax f;
    if (!scanFloat(text, f)) return false;
    std::string s;
    s.reserve(text.size() + 8);
    if (f.neg) s += '-';
    // The number is rebuilt with a point whatever separator was typed, and ".5" becomes 0.5.
    s += f.intDigits.empty() ? "0" : f.intDigits;
    if (!f.fracDigits.empty()) {
        s += '.';
        s += f.fracDigits;
    }
    if (f.exponent != 0) {
        s += 'e';
        s += std::to_string(f.exponent);
    }
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // This code covers both too large and too small values, so strtod tells them apart: 1e400
    // becomes infinite and is refused, while 1e-400 is accepted as zero.
    if (r.ec == std::errc::result_out_of_range) {
        errno = 0;
        v = std::strtod(s.c_str(), nullptr);
        if (std::isinf(v)) return false;  // overflow
    } else if (r.ec != std::errc()) {
        return false;
    }
    out = v;
    return true;
}

double textToFloat(std::u16string_view text) {
    double v;
    if (!tryTextToFloat(text, v)) notFloat(text);
    return v;
}

// Works on the decimal digits and never goes through a double, so the only rounding is the one to
// four places below.
bool tryTextToCurrency(std::u16string_view text, KwCurrency& out) noexcept {
    FloatSyntax f;
    if (!scanFloat(text, f)) return false;
    std::string digits = f.intDigits + f.fracDigits;
    // For "1.25" the digits are 125 and the shift is 0 - 2 + 4 = 2, giving 12500.
    int64_t shift = f.exponent - int64_t(f.fracDigits.size()) + 4;  // scaled = digits * 10^shift
    size_t first = digits.find_first_not_of('0');
    // Zero returns here whatever its exponent, so "0e9999" is not refused for its size.
    if (first == std::string::npos) {
        out = KwCurrency{0};
        return true;
    }
    // Without leading zeros the length below counts significant digits only.
    digits.erase(0, first);
    bool roundUp = false;
    if (shift < 0) {
        size_t drop = size_t(-shift);
        if (drop > digits.size() + 1) {
            digits = "0";  // below a tenth of the last kept unit
        } else {
            // One padding zero is enough, since drop exceeds the length by at most one here.
            if (drop > digits.size()) digits.insert(digits.begin(), '0');
            std::string kept = digits.substr(0, digits.size() - drop);
            std::string gone = digits.substr(digits.size() - drop);
            char lead = gone[0];
            bool restZero = gone.find_first_not_of('0', 1) == std::string::npos;
            if (kept.empty()) kept = "0";
            int lastDigit = kept.back() - '0';
            // Rounds half to even on the last kept digit: 0.00005 goes to 0, 0.00015 to 0.0002,
            // and 0.000051 to 0.0001 because a digit follows the 5.
            roundUp = lead > '5' || (lead == '5' && (!restZero || (lastDigit & 1)));
            digits = kept;
        }
        shift = 0;
    }
    // The largest result has 19 digits, so longer numbers are out of range. Any 19 digits fit a
    // uint64_t, so the loop below cannot overflow.
    if (digits.size() + size_t(shift) > 19) return false;
    uint64_t v = 0;
    for (char c : digits) v = v * 10 + uint64_t(c - '0');
    for (int64_t k = 0; k < shift; ++k) {
        if (v > std::numeric_limits<uint64_t>::max() / 10) return false;
        v *= 10;
    }
    if (roundUp) ++v;
    // Compared after rounding, since rounding up can itself pass the limit.
    const uint64_t limit = f.neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    if (v > limit) return false;
    out = KwCurrency{f.neg ? int64_t(0 - v) : int64_t(v)};
    return true;
}

KwCurrency textToCurrency(std::u16string_view text) {
    KwCurrency c;
    if (!tryTextToCurrency(text, c)) notFloat(text);
    return c;
}

void setLocaleDecimalSeparator(char16_t sep) noexcept { gLocaleSep.store(sep, std::memory_order_relaxed); }
char16_t localeDecimalSeparator() noexcept { return gLocaleSep.load(std::memory_order_relaxed); }

int64_t roundHalfEven(double v) {
    if (!std::isfinite(v)) invalidOp();
    double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
    // The upper bound is 2^63, which a double holds exactly, unlike the largest int64_t; -2^63
    // itself is still allowed.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) invalidOp();
    return int64_t(r);
}

// NaN, infinities and products outside the 64-bit range raise through roundHalfEven.
KwCurrency floatToCurrency(double v) { return KwCurrency{roundHalfEven(v * 10000.0)}; }

int64_t currencyToInt(KwCurrency c) noexcept {
    int64_t q = c.scaled / 10000, r = c.scaled % 10000;
    int64_t ar = r < 0 ? -r : r;
    // Ties go to the even neighbour, and the remainder's sign gives the direction: 2.5 becomes 2,
    // 3.5 becomes 4 and -3.5 becomes -4.
    if (ar > 5000 || (ar == 5000 && (q & 1))) q += r < 0 ? -1 : 1;
    return q;
}

}  // namespace kw::values
