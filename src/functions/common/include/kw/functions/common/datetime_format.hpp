// The date-time format mini-language of FormatDateTime and its locale tables.
//
// Specifiers (letters in any case; a run of the same letter is one specifier):
//   d dd        day without / with leading zero     ddd dddd  short / long day name
//   ddddd       the locale's short date format      dddddd    its long date format
//   m mm        month (minutes right after an hour specifier)
//   mmm mmmm    short / long month name             yy yyyy   year (2 / 4 digits)
//   h hh        hour                                n nn      minute
//   s ss        second                              z zzz     millisecond
//   t tt        the locale's short / long time      c         short date, then the
//               format                                        long time unless midnight
//   am/pm a/p   the letters as written, by half-day; ampm the locale's AM/PM words;
//               any of these turns the hours before them to the 12-hour clock
//   aaa aaaa    short / long day name
//   / :         the locale's date / time separator  "x" 'x'   quoted text
// Every other character is copied. An empty format means "c". Nested locale
// formats are expanded one level deep.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "kw/values/text_builder.hpp"

namespace kw::functions {

// A date-time split into its calendar fields.
struct CalendarStamp {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 7;  // 1 = Sunday ... 7 = Saturday
};

struct DateLocale {
    std::u16string_view name;
    std::array<std::u16string_view, 12> shortMonthNames;
    std::array<std::u16string_view, 12> longMonthNames;
    std::array<std::u16string_view, 7> shortDayNames;  // Sunday first
    std::array<std::u16string_view, 7> longDayNames;
    std::u16string_view shortDateFormat;
    std::u16string_view longDateFormat;
    std::u16string_view shortTimeFormat;
    std::u16string_view longTimeFormat;
    std::u16string_view amWord;
    std::u16string_view pmWord;
    char16_t dateSeparator;
    char16_t timeSeparator;
};

// The built-in locales: "zh-CN" (the default) and "en-US". Names compare
// ignoring ASCII case; "_" may stand for "-". Any other name gives zh-CN.
const DateLocale& dateLocale(std::u16string_view name);
const DateLocale& defaultDateLocale();

std::u16string formatDateTime(std::u16string_view format, const CalendarStamp& stamp, const DateLocale& locale);
// The same appended to out.
void formatDateTime(kw::values::TextBuilder& out, std::u16string_view format, const CalendarStamp& stamp,
                    const DateLocale& locale);

}  // namespace kw::functions
