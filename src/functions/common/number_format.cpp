#include "kw/functions/common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kw::functions {

using kw::values::TextBuilder;

namespace {

constexpr int kSignificantDigits = 15;

// A non-negative decimal number: digits (no leading zeros unless the value is
// zero, then none) with the decimal point `point` digits from the left (point
// may be negative or beyond the digits: implied zeros). At most 15 digits, one
// more while a rounding carries into a new leading digit.
struct Decimal {
    char digits[kSignificantDigits + 1];
    int count = 0;
    int point = 0;
    bool isZero() const { return count == 0; }
};

// The digits of a magnitude that is an integer of at most 15 digits divided by
// 10^k, k <= kFewDecimals (the common case of amounts and counts), found without
// the general conversion. Whether the integer t over 10^k reads back as the
// magnitude is one division (both exact doubles, the quotient correctly rounded);
// when it does, t's digits are the 15-digit rounding (see toDecimal).
constexpr int kFewDecimals = 6;

bool fewDecimals(double magnitude, Decimal& d) {
    constexpr double kPowers[kFewDecimals + 1] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    for (int k = 0; k <= kFewDecimals; ++k) {
        const double t = magnitude * kPowers[k];
        if (!(t < 1e15)) return false;
        if (t != std::floor(t) || t / kPowers[k] != magnitude) continue;
        char text[16] = {};
        int n = 0;
        for (uint64_t u = uint64_t(t); u != 0; u /= 10) text[n++] = char('0' + u % 10);
        // text holds the digits from the lowest up; the number's trailing zeros are left out.
        d.point = n - k;
        int low = 0;
        while (text[low] == '0') ++low;
        for (int i = n - 1; i >= low; --i) d.digits[d.count++] = text[i];
        return true;
    }
    return false;
}

// |value| to 15 significant digits, trailing zeros removed. The shortest digits
// that read back as the value are that rounding whenever there are at most 15 of
// them (any decimal of 15 significant digits survives the way through a normal
// double); only longer ones, and subnormal values, are rounded to 15 digits.
Decimal toDecimal(double value) {
    Decimal d;
    if (value == 0) return d;
    const double magnitude = std::fabs(value);
    if (fewDecimals(magnitude, d)) return d;
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    int mantissaDigits = 0;
    for (const char* q = buf; q < res.ptr && *q != 'e'; ++q) mantissaDigits += (*q >= '0' && *q <= '9');
    if (mantissaDigits > kSignificantDigits || magnitude < std::numeric_limits<double>::min())
        res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, kSignificantDigits - 1);
    // buf: d[.ddd]e±XX
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
    int exponent = 0;
    if (p < res.ptr) {
        const bool negative = p[1] == '-';
        for (p += 2; p < res.ptr; ++p) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
    d.point = exponent + 1;
    return d;
}

// Keeps `keep` leading digits, rounding half away from zero on the next one.
void roundToDigits(Decimal& d, int keep) {
    if (d.isZero() || keep >= d.count) return;
    if (keep < 0) {
        d.count = 0;
        d.point = 0;
        return;
    }
    bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (d.digits[i] == '9') {
                d.digits[i] = '0';
            } else {
                ++d.digits[i];
                break;
            }
        }
        if (i < 0) {
            // Every kept digit was a 9, now a 0: the number is a one and zeros.
            d.digits[0] = '1';
            d.count = 1;
            ++d.point;
        }
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
    if (d.count == 0) d.point = 0;
}

// Digit of power k (10^k) of d, '0' beyond the stored digits.
char digitAt(const Decimal& d, int k) {
    int idx = d.point - 1 - k;
    if (idx < 0 || idx >= d.count) return '0';
    return d.digits[idx];
}

// What one section of a format asks for.
struct SectionInfo {
    int digitCount = 0;     // placeholders before the exponent
    int decimalIndex = -1;  // placeholders before the decimal point
    int firstZero = -1;     // index of the first '0' placeholder
    int lastZero = -1;      // index (+1) of the last '0' placeholder
    bool grouping = false;
    bool scientific = false;
    bool hasPoint = false;
};

bool isExponentAt(std::u16string_view s, size_t i) {
    return (s[i] == u'E' || s[i] == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-');
}

SectionInfo scanSection(std::u16string_view s) {
    SectionInfo info;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'#') {
            ++info.digitCount;
        } else if (c == u'0') {
            if (info.firstZero < 0) info.firstZero = info.digitCount;
            ++info.digitCount;
            info.lastZero = info.digitCount;
        } else if (c == u'.') {
            if (info.decimalIndex < 0) info.decimalIndex = info.digitCount;
            info.hasPoint = true;
        } else if (c == u',') {
            info.grouping = true;
        } else if (isExponentAt(s, i)) {
            info.scientific = true;
            break;
        } else if (c == u'\'' || c == u'"') {
            size_t close = s.find(c, i + 1);
            if (close == std::u16string_view::npos) break;
            i = close;
        }
    }
    if (info.decimalIndex < 0) info.decimalIndex = info.digitCount;
    return info;
}

// The format's sections: up to three, split at ';' outside quotes (text after
// a third ';' is ignored).
struct Sections {
    std::u16string_view part[3];
    int count = 0;
};

Sections splitSections(std::u16string_view format) {
    Sections out;
    size_t start = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char16_t c = format[i];
        if (c == u'\'' || c == u'"') {
            size_t close = format.find(c, i + 1);
            if (close == std::u16string_view::npos) break;
            i = close;
        } else if (c == u';') {
            out.part[out.count++] = format.substr(start, i - start);
            start = i + 1;
            if (out.count == 3) return out;
        }
    }
    out.part[out.count++] = format.substr(start);
    return out;
}

void appendAscii(TextBuilder& out, std::string_view s) {
    for (char c : s) out.push_back(char16_t(c));
}

// Writes one section for the non-negative number `value` (the sign is handled
// by the caller). Returns whether the number, as rounded, is not zero.
bool applySection(TextBuilder& out, std::u16string_view s, const SectionInfo& info, Decimal d) {
    const int intPlaces = info.decimalIndex;
    const int fracPlaces = info.digitCount - info.decimalIndex;
    const int requiredInt = info.firstZero < 0 || info.firstZero >= intPlaces ? 0 : intPlaces - info.firstZero;
    const int requiredFrac = info.lastZero > intPlaces ? info.lastZero - intPlaces : 0;
    int exponent = 0;

    if (info.scientific) {
        if (!d.isZero()) {
            roundToDigits(d, info.digitCount > 0 ? info.digitCount : 1);
            exponent = d.point - intPlaces;
            d.point = intPlaces;
        }
    } else {
        roundToDigits(d, d.point + fracPlaces);
    }

    // Integer digits to write: all of the number's, at least requiredInt.
    const int numberInt = d.isZero() ? 0 : std::max(d.point, 0);
    const int intCount = std::max(numberInt, requiredInt);
    // Fraction digits to write: up to the last non-zero, at least requiredFrac.
    int fracCount = 0;
    for (int j = 0; j < fracPlaces; ++j)
        if (digitAt(d, -1 - j) != '0') fracCount = j + 1;
    fracCount = std::max(fracCount, requiredFrac);

    bool intWritten = false;
    auto writeIntDigit = [&](int k) {
        out.push_back(char16_t(digitAt(d, k)));
        if (info.grouping && k > 0 && k % 3 == 0) out.push_back(u',');
    };
    auto writeAllIntAbove = [&](int lowest) {
        for (int k = intCount - 1; k >= lowest; --k) writeIntDigit(k);
        intWritten = true;
    };

    int placeholder = 0;  // index of the next digit placeholder
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'0' || c == u'#') {
            if (placeholder < intPlaces) {
                int k = intPlaces - 1 - placeholder;
                if (!intWritten) writeAllIntAbove(k);
                else if (k < intCount) writeIntDigit(k);
            } else {
                int j = placeholder - intPlaces;
                if (j < fracCount) out.push_back(char16_t(digitAt(d, -1 - j)));
            }
            ++placeholder;
        } else if (c == u'.') {
            if (!intWritten) writeAllIntAbove(0);
            if (placeholder == intPlaces && fracCount > 0 &&
                !(i > 0 && s.substr(0, i).find(u'.') != std::u16string_view::npos))
                out.push_back(u'.');
        } else if (c == u',') {
            // grouping switch only
        } else if (info.scientific && isExponentAt(s, i)) {
            if (!intWritten) writeAllIntAbove(0);
            out.push_back(c);
            bool plus = s[i + 1] == u'+';
            i += 2;
            int minDigits = 0;
            while (i < s.size() && s[i] == u'0') {
                ++minDigits;
                ++i;
            }
            if (exponent < 0) out.push_back(u'-');
            else if (plus) out.push_back(u'+');
            std::string e = std::to_string(std::abs(exponent));
            for (int pad = int(e.size()); pad < minDigits; ++pad) out.push_back(u'0');
            appendAscii(out, e);
            // The rest of the section is literal text.
            for (; i < s.size(); ++i) {
                char16_t r = s[i];
                if (r == u'\'' || r == u'"') {
                    size_t close = s.find(r, i + 1);
                    size_t end = close == std::u16string_view::npos ? s.size() : close;
                    out.append(s.substr(i + 1, end - i - 1));
                    i = end;
                } else {
                    out.push_back(r);
                }
            }
            break;
        } else if (c == u'\'' || c == u'"') {
            size_t close = s.find(c, i + 1);
            size_t end = close == std::u16string_view::npos ? s.size() : close;
            out.append(s.substr(i + 1, end - i - 1));
            i = end;
        } else {
            out.push_back(c);
        }
    }
    if (!intWritten && info.digitCount == 0 && !info.hasPoint) writeAllIntAbove(0);
    return !d.isZero();
}

}  // namespace

void formatFloat(TextBuilder& out, std::u16string_view format, double value) {
    if (std::isnan(value)) return out.append(u"NAN");
    if (std::isinf(value)) return out.append(value < 0 ? u"-INF" : u"INF");
    Sections sections = splitSections(format);
    Decimal probe = toDecimal(value);
    bool zero = probe.isZero();
    bool negative = !zero && value < 0;

    std::u16string_view section = sections.part[0];
    bool prefixMinus = false;
    if (negative && sections.count > 1 && !sections.part[1].empty()) {
        section = sections.part[1];
    } else if (zero && sections.count > 2 && !sections.part[2].empty()) {
        section = sections.part[2];
    } else {
        prefixMinus = negative;
    }
    SectionInfo info = scanSection(section);
    bool nonZero = applySection(out, section, info, probe);
    // A negative number that rounds to zero loses its sign.
    if (prefixMinus && nonZero) out.prepend(u'-');
}

std::u16string formatFloat(std::u16string_view format, double value) {
    TextBuilder out;
    formatFloat(out, format, value);
    return std::u16string(out.view());
}

}  // namespace kw::functions
