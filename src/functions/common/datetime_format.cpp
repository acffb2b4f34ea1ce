/*
 * Turns a calendar stamp into text by walking a format pattern from left to right and writing to a
 * TextBuilder. Runs of a letter select a field and its width, quoted parts and unknown characters
 * are copied, and names and separators come from the locale. Some letters stand for a whole locale
 * pattern, which is formatted by a recursive call of the same method. The nesting level is shared
 * by those calls, while the minute and 12-hour state belongs to a single pattern.
 */
#include "kw/functions/common/datetime_format.hpp"

#include <string>

namespace kw::functions {

using kw::values::TextBuilder;

namespace {

constexpr int kMaxNesting = 2;  // the top format and one level of locale formats

char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Case-insensitive match of the ASCII word at s[i...].
bool startsWithWord(std::u16string_view s, size_t i, std::u16string_view word) {
    if (s.size() - i < word.size()) return false;
    // Only s is folded to upper case, so word has to be passed in capitals.
    for (size_t k = 0; k < word.size(); ++k)
        if (upper(s[i + k]) != word[k]) return false;
    return true;
}

// Keeps references to the stamp, the locale and the output, so all three must outlive the
// formatter.
class Formatter {
public:
    Formatter(TextBuilder& out, const CalendarStamp& stamp, const DateLocale& locale)
        : t_(stamp), loc_(locale), out_(out) {}

    void append(std::u16string_view format) {
        // At the limit a pattern writes nothing. This stops a locale pattern that refers to itself
        // from recursing without end.
        if (level_ >= kMaxNesting) return;
        ++level_;
        // Both states are local, so a locale pattern starts afresh: an am/pm marker in the outer
        // format does not change the hours inside it.
        char16_t lastToken = u' ';
        bool use12Hour = false;
        size_t i = 0;
        while (i < format.size()) {
            const char16_t starter = format[i++];
            char16_t token = upper(starter);
            if (token >= u'A' && token <= u'Z') {
                // An M whose previous letter token was H means minutes, so in "yyyy/M/d H:mm" the
                // first M is the month and the later "mm" the minutes. Characters such as ":"
                // leave lastToken alone. As lastToken becomes N here, a further M is a month
                // again.
                if (token == u'M' && lastToken == u'H') token = u'N';
                lastToken = token;
            }
            switch (token) {
                case u'Y': {
                    int count = runLength(format, i, starter);
                    // Up to two letters give the year within the century, always with two digits:
                    // 2005 becomes "05". Three or more give at least four digits.
                    if (count <= 2) number(t_.year % 100, 2);
                    else number(t_.year, 4);
                    break;
                }
                case u'M': {
                    int count = runLength(format, i, starter);
                    // The run length is also the minimum width: May is "5" for M and "05" for MM.
                    // Three letters give the short name, four or more the long one.
                    if (count <= 2) number(t_.month, count);
                    else if (count == 3) text(loc_.shortMonthNames[monthIndex()]);
                    else text(loc_.longMonthNames[monthIndex()]);
                    break;
                }
                case u'D': {
                    int count = runLength(format, i, starter);
                    switch (count) {
                        case 1:
                        case 2: number(t_.day, count); break;
                        case 3: text(loc_.shortDayNames[dayIndex()]); break;
                        case 4: text(loc_.longDayNames[dayIndex()]); break;
                        // Five letters insert the locale's short date pattern, six or more its
                        // long one.
                        case 5: append(loc_.shortDateFormat); break;
                        default: append(loc_.longDateFormat); break;
                    }
                    break;
                }
                case u'H': {
                    int count = runLength(format, i, starter);
                    // The hour usually comes before its marker, so the rest of the pattern has to
                    // be searched before the hour is written. Once set, the 12-hour state holds to
                    // the end of this pattern.
                    if (!use12Hour) use12Hour = twelveHourAhead(format, i);
                    int h = t_.hour;
                    if (use12Hour) {
                        // Midnight is shown as 12 and 15 as 3; noon stays 12.
                        if (h == 0) h = 12;
                        else if (h > 12) h -= 12;
                    }
                    number(h, count > 2 ? 2 : count);
                    break;
                }
                case u'N': {
                    int count = runLength(format, i, starter);
                    number(t_.minute, count > 2 ? 2 : count);
                    break;
                }
                case u'S': {
                    int count = runLength(format, i, starter);
                    number(t_.second, count > 2 ? 2 : count);
                    break;
                }
                case u'Z': {
                    int count = runLength(format, i, starter);
                    // The count sets padding and never cuts digits: 7 ms is "7" for z and "007"
                    // for zzz, while 123 ms is "123" for both.
                    number(t_.millisecond, count > 3 ? 3 : count);
                    break;
                }
                case u'T': {
                    int count = runLength(format, i, starter);
                    append(count == 1 ? loc_.shortTimeFormat : loc_.longTimeFormat);
                    break;
                }
                case u'C': {
                    // The whole run is skipped and its length ignored, so "c" and "ccc" give the
                    // same text.
                    runLength(format, i, starter);
                    append(loc_.shortDateFormat);
                    // The time is left out at exact midnight. With zh-CN, 22:29:00 on 14 May 2019
                    // gives "2019/5/14 22:29:00", and 00:00:00 on that day just "2019/5/14".
                    if (t_.hour != 0 || t_.minute != 0 || t_.second != 0 || t_.millisecond != 0) {
                        out_.push_back(u' ');
                        append(loc_.longTimeFormat);
                    }
                    break;
                }
                case u'A': {
                    // i is already past the starter, so the word begins one character back. AAAA
                    // has to be tested before AAA, which would match its first three letters.
                    size_t at = i - 1;
                    bool pm = t_.hour >= 12;
                    if (startsWithWord(format, at, u"AM/PM")) {
                        // The marker is cut out of the format itself, which keeps the case it was
                        // written in: "am/pm" gives "pm" at 15:00.
                        out_.append(format.substr(pm ? at + 3 : at, 2));
                        i = at + 5;
                        use12Hour = true;
                    } else if (startsWithWord(format, at, u"A/P")) {
                        out_.append(format.substr(pm ? at + 2 : at, 1));
                        i = at + 3;
                        use12Hour = true;
                    } else if (startsWithWord(format, at, u"AMPM")) {
                        // Without a slash the marker stands for the locale's own words, such as 上午
                        // and 下午.
                        text(pm ? loc_.pmWord : loc_.amWord);
                        i = at + 4;
                        use12Hour = true;
                    } else if (startsWithWord(format, at, u"AAAA")) {
                        text(loc_.longDayNames[dayIndex()]);
                        i = at + 4;
                    } else if (startsWithWord(format, at, u"AAA")) {
                        text(loc_.shortDayNames[dayIndex()]);
                        i = at + 3;
                    } else {
                        out_.push_back(starter);
                    }
                    break;
                }
                case u'/': out_.push_back(loc_.dateSeparator); break;
                case u':': out_.push_back(loc_.timeSeparator); break;
                case u'\'':
                case u'"': {
                    // The closing quote must be the same character as the opening one, so the
                    // other kind can appear inside as text. An unclosed quote runs to the end of
                    // the format.
                    size_t close = format.find(starter, i);
                    size_t end = close == std::u16string_view::npos ? format.size() : close;
                    out_.append(format.substr(i, end - i));
                    i = end < format.size() ? end + 1 : end;
                    break;
                }
                // The original character is written, not its upper-case form.
                default: out_.push_back(starter); break;
            }
        }
        --level_;
    }

private:
    // Counts the starter character and the identical characters that follow it.
    static int runLength(std::u16string_view s, size_t& i, char16_t starter) {
        int count = 1;
        while (i < s.size() && s[i] == starter) {
            ++i;
            ++count;
        }
        return count;
    }

    // Whether an am/pm marker follows before the next hour specifier.
    static bool twelveHourAhead(std::u16string_view s, size_t i) {
        bool quoted = false;
        for (; i < s.size(); ++i) {
            char16_t c = s[i];
            if (c == u'\'' || c == u'"') {
                quoted = !quoted;
                continue;
            }
            if (quoted) continue;
            char16_t u = upper(c);
            // The first unquoted A settles the answer either way, and another H ends the search.
            // In "h h ampm" the first hour is therefore written in 24-hour form and the second in
            // 12-hour form.
            if (u == u'A')
                return startsWithWord(s, i, u"AM/PM") || startsWithWord(s, i, u"A/P") || startsWithWord(s, i, u"AMPM");
            if (u == u'H') return false;
        }
        return false;
    }

    void number(int value, int minDigits) {
        bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest int, whose positive value
        // does not fit an int.
        unsigned v = negative ? 0u - unsigned(value) : unsigned(value);
        char16_t buf[16];
        int n = 0;
        do {
            buf[n++] = char16_t(u'0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 15);
        if (negative) out_.push_back(u'-');
        // The digits were stored lowest first, so they are written backwards after the padding.
        // For 5 with minDigits 2, n is 1, one zero is added and the result is "05"; a minus sign
        // is not counted.
        for (int pad = n; pad < minDigits; ++pad) out_.push_back(u'0');
        while (n > 0) out_.push_back(buf[--n]);
    }
    void text(std::u16string_view s) { out_.append(s); }
    // A month outside 1..12 falls back to the first name rather than indexing past the table;
    // dayIndex does the same for weekdays.
    size_t monthIndex() const { return size_t(t_.month >= 1 && t_.month <= 12 ? t_.month - 1 : 0); }
    size_t dayIndex() const { return size_t(t_.dayOfWeek >= 1 && t_.dayOfWeek <= 7 ? t_.dayOfWeek - 1 : 0); }

    const CalendarStamp& t_;
    const DateLocale& loc_;
    TextBuilder& out_;
    int level_ = 0;
};

}  // namespace

void formatDateTime(TextBuilder& out, std::u16string_view format, const CalendarStamp& stamp,
                    const DateLocale& locale) {
    Formatter f(out, stamp, locale);
    // An empty format behaves like "C": the short date, plus the time unless it is midnight.
    f.append(format.empty() ? std::u16string_view(u"C") : format);
}

std::u16string formatDateTime(std::u16string_view format, const CalendarStamp& stamp, const DateLocale& locale) {
    TextBuilder out;
    formatDateTime(out, format, stamp, locale);
    // The text is copied because the view belongs to the local builder.
    return std::u16string(out.view());
}

}  // namespace kw::functions
