#include "kw/functions/common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kw::functions {
namespace {

constexpr int kSignificantDigits = 15;

// A non-negative decimal number: digits (no leading zeros unless the value is
// zero, then empty) with the decimal point `point` digits from the left (point
// may be negative or beyond the digits: implied zeros).
struct Decimal {
    std::string digits;
    int point = 0;
    bool isZero() const { return digits.empty(); }
};

// |value| to 15 significant digits, trailing zeros removed.
Decimal toDecimal(double value) {
    Decimal d;
    if (value == 0) return d;
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific,
                             kSignificantDigits - 1);
    *res.ptr = '\0';
    // buf: d.dddddddddddddde±XX
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    int exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    d.digits = digits;
    d.point = exponent + 1;
    return d;
}

// Keeps `keep` leading digits, rounding half away from zero on the next one.
void roundToDigits(Decimal& d, int keep) {
    if (d.isZero() || keep >= int(d.digits.size())) return;
    if (keep < 0) {
        d.digits.clear();
        d.point = 0;
        return;
    }
    bool up = d.digits[size_t(keep)] >= '5';
    d.digits.resize(size_t(keep));
    if (up) {
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (d.digits[size_t(i)] == '9') {
                d.digits[size_t(i)] = '0';
            } else {
                ++d.digits[size_t(i)];
                break;
            }
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.point;
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.point = 0;
}

// Digit of power k (10^k) of d, '0' beyond the stored digits.
char digitAt(const Decimal& d, int k) {
    int idx = d.point - 1 - k;
    if (idx < 0 || idx >= int(d.digits.size())) return '0';
    return d.digits[size_t(idx)];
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

void appendAscii(std::u16string& out, std::string_view s) {
    for (char c : s) out.push_back(char16_t(c));
}

// Writes one section for the non-negative number `value` (the sign is handled
// by the caller). Returns whether the number, as rounded, is not zero.
bool applySection(std::u16string& out, std::u16string_view s, const SectionInfo& info, Decimal d) {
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

std::u16string formatFloat(std::u16string_view format, double value) {
    if (std::isnan(value)) return u"NAN";
    if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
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
    std::u16string body;
    body.reserve(section.size() + 24);
    bool nonZero = applySection(body, section, info, std::move(probe));
    // A negative number that rounds to zero loses its sign.
    if (!prefixMinus || !nonZero) return body;
    std::u16string out;
    out.reserve(body.size() + 1);
    out.push_back(u'-');
    out += body;
    return out;
}

}  // namespace kw::functions
