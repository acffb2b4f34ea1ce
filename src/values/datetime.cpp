// Calendar arithmetic on the day count (days since 1899-12-30), the value
// model's date-time text form and the date-time parse.
#include "kw/values/datetime.hpp"

#include <cmath>

#include "kw/values/error.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"

namespace kw::values {

namespace {
// Moves between the 1899-12-30 count used by date-time values and the 1970 count used by the two
// civil-date helpers: add it after daysFromCivil, subtract it before civilFromDays.
constexpr int64_t kEpochShift = 25569;  // day count of 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) noexcept {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day falls at the year's end, where it shifts no later month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are lowered by 399 first to get floor
    // division; yoe then stays within 0-399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year. For 1970-01-01, y is 1969 and the month index 10, so doy = 1532
    // / 5 + 1 - 1 = 306; with era 4 and yoe 369 the final sum is 719468 - 719468 = 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil, through the same March-based year and 400-year eras of 146097 days. No
// range check is made, so years outside 1-9999 come out too.
DateParts civilFromDays(int64_t z) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The correction terms take out the leap days passed so far, so that dividing by 365 doesn't
    // run into the next year early; the last one covers the final day of an era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    DateParts p;
    p.day = int(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March = 0, so 10 and 11 are January and February, which the next line puts
    // back into the following calendar year.
    p.month = int(mp < 10 ? mp + 3 : mp - 9);
    p.year = int(yoe + era * 400 + (p.month <= 2));
    return p;
}

// The value as whole days plus milliseconds of the day, rounded to the
// millisecond (the time counts forward from the day's midnight, also for
// negative values).
void split(double value, int64_t& days, int64_t& ms) noexcept {
    // NaN, infinities and magnitudes above 1e13 days decode as day 0 at midnight instead of
    // reaching llround.
    if (!std::isfinite(value) || std::fabs(value) > 1e13) {
        days = 0;
        ms = 0;
        return;
    }
    // Rounding the whole value at once lets a time that rounds up to 24:00 carry into the day. For
    // -1.25, total is -108000000, which gives day -1 and 21600000 ms, or 06:00.
    int64_t total = std::llround(value * double(kMsPerDay));
    days = total / kMsPerDay;
    // Unsigned magnitude: llround gives INT64_MIN for values beyond its range.
    ms = int64_t((total < 0 ? 0 - uint64_t(total) : uint64_t(total)) % uint64_t(kMsPerDay));
}

void appendNumber(std::u16string& out, int v) { out += intToText(v); }

const std::u16string_view kInvalidFormat = u"Invalid DateTime format.";
const std::u16string_view kInvalidDate = u"\r\nInvalid date format.";

struct ParseFailure {
    std::u16string inner;
};

void trimSpaces(std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    s = s.substr(b, e - b);
}

// One step "take a number up to separator sep, at most n characters"; sep 0
// means without a separator (milliseconds).
int takeNumber(std::u16string& rest, char16_t sep, size_t n) {
    if (rest.empty()) return 0;
    std::u16string num;
    if (sep != 0) {
        size_t pos = rest.find(sep);
        size_t partLen = pos == std::u16string::npos ? rest.size() : pos;
        // With no separator within n characters, exactly n are taken and nothing is skipped. This
        // is what splits "20240307" into 2024, 03 and 07 with the same calls as "2024-03-07".
        if (partLen > n) {
            num = rest.substr(0, n);
            rest.erase(0, n);
        } else {
            num = rest.substr(0, partLen);
            rest.erase(0, pos == std::u16string::npos ? partLen : partLen + 1);
        }
    } else {
        num = rest.substr(0, n);
        // Without a separator everything after the first n characters is dropped, such as the "Z"
        // in "123Z".
        rest.clear();
    }
    trimSpaces(rest);
    int32_t v = 0;
    if (!tryTextToInteger(num, v)) {
        if (sep != 0) throw ParseFailure{std::u16string(kInvalidFormat)};
        throw ParseFailure{u"'" + num + u"' is not a valid integer value"};
    }
    return v;
}

bool allDigits(std::u16string_view s) {
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return !s.empty();
}

// Compact time after "T": hhmm or hhmmss, optionally ".mmm" (1-3 digits).
bool compactTime(std::u16string_view rest, TimeParts& t) {
    size_t dot = rest.find(u'.');
    std::u16string_view digits = rest.substr(0, dot);
    if ((digits.size() != 4 && digits.size() != 6) || !allDigits(digits)) return false;
    auto two = [&](size_t at) { return (digits[at] - u'0') * 10 + (digits[at + 1] - u'0'); };
    t.hour = two(0);
    t.minute = two(2);
    t.second = digits.size() == 6 ? two(4) : 0;
    t.millisecond = 0;
    if (dot != std::u16string_view::npos) {
        std::u16string_view ms = rest.substr(dot + 1);
        if (ms.empty() || ms.size() > 3 || !allDigits(ms)) return false;
        int v = 0;
        for (char16_t c : ms) v = v * 10 + (c - u'0');
        // The digits are a plain count of milliseconds, not a decimal fraction: ".5" is 5 ms,
        // matching the unpadded output of DateTime2Str.
        t.millisecond = v;
    }
    return true;
}

// Reads an optional date, then an optional time, from one shrinking string. Blank text is 0, the
// counterpart of DateTime2Str writing "" for 0. Failures leave as ParseFailure, so that the public
// wrappers choose how to report them.
double parseDateTime(std::u16string_view input) {
    std::u16string rest(input);
    trimSpaces(rest);
    if (rest.empty()) return 0;
    const std::u16string whole = rest;
    const bool hasColon = whole.find(u':') != std::u16string::npos;
    const bool hasT = whole.find(u'T') != std::u16string::npos;
    double date = 0;
    bool tookT = false;
    char16_t dateSep = 0;
    // Text with a colon but no "-", "/" or "T" is a time alone and skips the date step. Bare
    // digits still get "-" so that takeNumber can cut them by width.
    if (whole.find(u'-') != std::u16string::npos) dateSep = u'-';
    else if (whole.find(u'/') != std::u16string::npos) dateSep = u'/';
    else if (hasT || !hasColon) dateSep = u'-';
    if (dateSep != 0) {
        int y = takeNumber(rest, dateSep, 4);
        int m = takeNumber(rest, dateSep, 2);
        // Looked up before the day is taken, because that call consumes the "T" and the compact
        // time form is accepted only after one.
        tookT = rest.find(u'T') != std::u16string::npos;
        int d = takeNumber(rest, tookT ? u'T' : u' ', 2);
        if (!tryEncodeDate(y, m, d, date)) throw ParseFailure{u"Invalid argument to date encode"};
    }
    TimeParts t;
    bool haveTime = false;
    if (rest.find(u':') != std::u16string::npos) {
        t.hour = takeNumber(rest, u':', 2);
        t.minute = takeNumber(rest, u':', 2);
        t.second = takeNumber(rest, u'.', 2);
        // A "+" or "-" here ends the milliseconds and begins a zone offset. The offset stays
        // unread in rest, so the result is the clock time as written.
        if (rest.find(u'+') != std::u16string::npos) t.millisecond = takeNumber(rest, u'+', 3);
        else if (rest.find(u'-') == std::u16string::npos) t.millisecond = takeNumber(rest, 0, 3);
        else t.millisecond = takeNumber(rest, u'-', 3);
        haveTime = true;
    } else if (tookT && !rest.empty()) {
        // A false result raises no error: haveTime stays false and the date is returned alone.
        haveTime = compactTime(rest, t);
    }
    if (!haveTime) return date;
    double time = 0;
    if (!tryEncodeTime(t.hour, t.minute, t.second, t.millisecond, time))
        throw ParseFailure{u"Invalid argument to time encode"};
    return combineDateTime(date, time);
}
}  // namespace

bool isLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // 1900 gives 28 days for February, 2000 gives 29.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValidDate(int year, int month, int day) noexcept {
    // A month outside 1-12 needs no test of its own: daysInMonth returns 0 for it, so no day can
    // fit.
    return year >= 1 && year <= 9999 && day >= 1 && day <= daysInMonth(year, month);
}

bool isValidTime(int hour, int minute, int second, int millisecond) noexcept {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
           millisecond < 1000;
}

bool tryEncodeDate(int year, int month, int day, double& out) noexcept {
    if (!isValidDate(year, month, day)) return false;
    out = double(daysFromCivil(year, month, day) + kEpochShift);
    return true;
}

bool tryEncodeTime(int hour, int minute, int second, int millisecond, double& out) noexcept {
    if (!isValidTime(hour, minute, second, millisecond)) return false;
    // The sum is at most 86399999, which fits an int. 06:00 gives 21600000 / 86400000 = 0.25.
    out = double(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / double(kMsPerDay);
    return true;
}

// Date -1 with time 0.25 gives -1.25, which split takes apart again as day -1 at 06:00; adding
// would give -0.75 and lose the day.
double combineDateTime(double date, double time) noexcept { return date < 0 ? date - time : date + time; }

DateTimeParts decodeDateTime(double value) noexcept {
    int64_t days, ms;
    split(value, days, ms);
    DateTimeParts p;
    p.date = civilFromDays(days - kEpochShift);
    p.time.millisecond = int(ms % 1000);
    p.time.second = int(ms / 1000 % 60);
    p.time.minute = int(ms / 60000 % 60);
    p.time.hour = int(ms / 3600000);
    return p;
}

DateParts decodeDate(double value) noexcept { return decodeDateTime(value).date; }
TimeParts decodeTime(double value) noexcept { return decodeDateTime(value).time; }

int dayOfWeek(double value) noexcept {
    int64_t days, ms;
    split(value, days, ms);
    // Day 0 (1899-12-30) was a Saturday (7).
    int64_t r = (days + 6) % 7;
    // The remainder takes the sign of days, so earlier dates need lifting: day -7 gives -1, then
    // 6, and returns 7, a Saturday like day 0.
    if (r < 0) r += 7;
    return int(r) + 1;
}

double unixMsToDateTime(double ms) noexcept { return ms / double(kMsPerDay) + double(kEpochShift); }

std::u16string DateTime2Str(double value) {
    std::u16string out;
    if (value == 0) return out;
    const double whole = std::trunc(value);
    const bool timeOnly = whole == 0;
    // Tested on the unrounded value, so a date with a fraction under half a millisecond still gets
    // its time part, printed as 0:0:0.0.
    const bool dateOnly = value == whole;
    DateTimeParts p = decodeDateTime(value);
    if (!timeOnly) {
        appendNumber(out, p.date.year);
        out += u'-';
        appendNumber(out, p.date.month);
        out += u'-';
        appendNumber(out, p.date.day);
        if (dateOnly) return out;
        out += u' ';
    }
    appendNumber(out, p.time.hour);
    out += u':';
    appendNumber(out, p.time.minute);
    out += u':';
    appendNumber(out, p.time.second);
    out += u'.';
    appendNumber(out, p.time.millisecond);
    return out;
}

double Str2DateTime(std::u16string_view text) {
    try {
        return parseDateTime(text);
    } catch (const ParseFailure& f) {
        // Only parse failures are reworded into a conversion error; other exceptions pass through
        // unchanged.
        throw KwError(kErrConvert, f.inner + std::u16string(kInvalidDate));
    }
}

bool tryStr2DateTime(std::u16string_view text, double& out) noexcept {
    try {
        // Assigned only after the parse succeeds, so out keeps its old value on failure.
        out = parseDateTime(text);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace kw::values
