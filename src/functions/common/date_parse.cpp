/*
 * Reads a date, a time or both from text with a small cursor class that moves over the characters.
 * parseSettingsDateTime tries a date first, goes back to the start if that fails, and then
 * requires whatever is left to be a time. Range checks on the finished numbers are left to the
 * encode functions of kw::values.
 */
#include "date_parse.hpp"

#include <vector>

#include "kw/values/datetime.hpp"

namespace kw::functions {
namespace {

class Reader {
public:
    explicit Reader(std::u16string_view s) : s_(s) {}
    bool atEnd() const { return i_ >= s_.size(); }
    char16_t peek() const { return atEnd() ? u'\0' : s_[i_]; }
    void skipBlanks() {
        while (!atEnd() && s_[i_] == u' ') ++i_;
    }
    bool take(char16_t c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // A run of 1..maxDigits decimal digits; digit count in `digits`.
    bool number(int maxDigits, int& value, int& digits) {
        value = 0;
        digits = 0;
        while (!atEnd() && s_[i_] >= u'0' && s_[i_] <= u'9') {
            // A run longer than maxDigits fails instead of being split, which also keeps value
            // small enough for an int.
            if (++digits > maxDigits) return false;
            value = value * 10 + (s_[i_] - u'0');
            ++i_;
        }
        return digits > 0;
    }
    // w must be in upper case, as the text alone is folded. The cursor moves on a full match and
    // otherwise stays put.
    bool word(std::u16string_view w) {
        if (s_.size() - i_ < w.size()) return false;
        for (size_t k = 0; k < w.size(); ++k) {
            char16_t c = s_[i_ + k];
            if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
            if (c != w[k]) return false;
        }
        i_ += w.size();
        return true;
    }
    size_t position() const { return i_; }
    void rewind(size_t p) { i_ = p; }

private:
    std::u16string_view s_;
    size_t i_ = 0;
};

// With 2024 as the current year, 74 gives 2074, exactly 50 years ahead, while 75 gives 2075 and is
// moved back to 1975.
int windowYear(int yy, int currentYear) {
    int century = currentYear / 100 * 100;
    int year = century + yy;
    if (year > currentYear + 50) year -= 100;
    return year;
}

bool readDate(Reader& r, int currentYear, double& date) {
    int n[3], digits[3], count = 0;
    if (!r.number(4, n[0], digits[0])) return false;
    count = 1;
    while (count < 3 && r.take(u'-')) {
        if (!r.number(4, n[count], digits[count])) return false;
        ++count;
    }
    // A time such as "22:29" ends up here, since no hyphen follows its first number.
    if (count < 2) return false;
    int year, month, day;
    if (count == 3) {
        // The digit count decides, not the value: "19" goes through the century window, but "0019"
        // is the year 19.
        year = digits[0] <= 2 ? windowYear(n[0], currentYear) : n[0];
        month = n[1];
        day = n[2];
        if (digits[1] > 2 || digits[2] > 2) return false;
    } else {
        year = currentYear;
        month = n[0];
        day = n[1];
        if (digits[0] > 2 || digits[1] > 2) return false;
    }
    return kw::values::tryEncodeDate(year, month, day, date);
}

bool readTime(Reader& r, double& time) {
    int h = 0, m = 0, s = 0, ms = 0, d = 0;
    if (!r.number(2, h, d) || !r.take(u':') || !r.number(2, m, d)) return false;
    if (r.take(u':')) {
        if (!r.number(2, s, d)) return false;
        // The digits after the point are a plain number, so ".5" is 5 milliseconds, not 500.
        if (r.take(u'.') && !r.number(3, ms, d)) return false;
    }
    r.skipBlanks();
    if (r.word(u"AM")) {
        if (h < 1 || h > 12) return false;
        // 12 AM is hour 0, while 12 PM below stays 12 and 3 PM becomes 15.
        if (h == 12) h = 0;
    } else if (r.word(u"PM")) {
        if (h < 1 || h > 12) return false;
        if (h != 12) h += 12;
    }
    return kw::values::tryEncodeTime(h, m, s, ms, time);
}

}  // namespace

bool parseSettingsDateTime(std::u16string_view text, int currentYear, double& out) {
    Reader r(text);
    r.skipBlanks();
    double date = 0, time = 0;
    size_t start = r.position();
    bool haveDate = readDate(r, currentYear, date);
    // readDate may have consumed digits that belong to a time. A text that starts like a date but
    // names a bad one still fails, because readTime finds no colon there.
    if (!haveDate) r.rewind(start);
    r.skipBlanks();
    if (!r.atEnd()) {
        if (!readTime(r, time)) return false;
        r.skipBlanks();
        if (!r.atEnd()) return false;
    } else if (!haveDate) {
        return false;
    }
    out = kw::values::combineDateTime(date, time);
    return true;
}

}  // namespace kw::functions
