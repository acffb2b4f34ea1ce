/*
 * Checks how a format string, a calendar stamp and a locale turn into text. Each row names its
 * locale; the test resolves it with dateLocale, formats the stamp and compares the result as
 * UTF-8. The stamps are constants, so no answer depends on the clock or the time zone. The tables
 * are grouped by rule: numbers, the twelve-hour clock, names, whole locale formats and literal
 * text.
 */
#include <gtest/gtest.h>

#include "kw/functions/common/datetime_format.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

// Thursday, 7 March 2024, 14:05:09.120
constexpr CalendarStamp kAfternoon{2024, 3, 7, 14, 5, 9, 120, 5};
// Sunday, 1 December 2019, 00:00:00.005
constexpr CalendarStamp kMidnight{2019, 12, 1, 0, 0, 0, 5, 1};
// Sunday, 1 December 2019, exactly midnight
constexpr CalendarStamp kDateOnly{2019, 12, 1, 0, 0, 0, 0, 1};

// The last number of a stamp is its weekday, counted from 1 for Sunday, so Thursday is 5. It has
// to agree with the date when a new stamp is added.
struct Case {
    const char* format;
    CalendarStamp stamp;
    const char* locale;
    const char* expected;
};

class FormatDateTimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(FormatDateTimeTest, Formats) {
    const Case& c = GetParam();
    auto out = formatDateTime(kw::values::u16(c.format), c.stamp, dateLocale(kw::values::u16(c.locale)));
    EXPECT_EQ(kw::values::utf16ToUtf8(out), c.expected) << "format " << c.format << " locale " << c.locale;
}

// The number of letters sets the least width, n giving 5 and nn 05, but a third letter adds
// nothing for hours, minutes or seconds. Upper and lower case mean the same. One or two y give two
// digits, three give the full year.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FormatDateTimeTest,
    ::testing::Values(Case{"yyyy-mm-dd hh:nn:ss.zzz", kAfternoon, "zh-CN", "2024-03-07 14:05:09.120"},
                      Case{"yyyy-MM-dd HH:nn:ss.zzz", kAfternoon, "zh-CN", "2024-03-07 14:05:09.120"},
                      Case{"YYYY-M-D H:N:S.Z", kAfternoon, "zh-CN", "2024-3-7 14:5:9.120"},
                      Case{"y yy yyy", kAfternoon, "zh-CN", "24 24 2024"}, Case{"z zzz", kMidnight, "zh-CN", "5 005"},
                      Case{"hh:mm", kAfternoon, "zh-CN", "14:05"},       // minutes after an hour
                      Case{"mm/dd", kAfternoon, "zh-CN", "03/07"},       // month otherwise
                      Case{"h 'x' mm", kAfternoon, "zh-CN", "14 x 05"},  // still right after the hour
                      Case{"hhh sss nnn", kAfternoon, "zh-CN", "14 09 05"}));

// A marker anywhere in the format switches the hours to twelve, even hours written before it, so
// the whole format must be known before the first hour is printed. 14 becomes 2 and 0 becomes 12.
// am/pm and a/p keep the case typed in the format, while ampm takes the locale's own words.
INSTANTIATE_TEST_SUITE_P(
    TwelveHourClock, FormatDateTimeTest,
    ::testing::Values(Case{"hh:nn am/pm", kAfternoon, "zh-CN", "02:05 pm"},
                      Case{"hh:nn AM/PM", kAfternoon, "zh-CN", "02:05 PM"}, Case{"h a/p", kAfternoon, "zh-CN", "2 p"},
                      Case{"h:nn ampm", kAfternoon, "zh-CN", "2:05 下午"},
                      Case{"h:nn ampm", kAfternoon, "en-US", "2:05 PM"}, Case{"h am/pm", kMidnight, "zh-CN", "12 am"},
                      Case{"h:nn 'am/pm' h", kAfternoon, "zh-CN", "14:05 am/pm 14"},  // quoted marker does not count
                      Case{"ampm h", kAfternoon, "en-US", "PM 2"}));                  // a marker before the hour

// Three letters give the short name and four the long one; aaa and aaaa work like ddd and dddd.
// Locale names match whatever their case, and an underscore counts as a hyphen, so EN_us finds
// en-US.
INSTANTIATE_TEST_SUITE_P(Names, FormatDateTimeTest,
                         ::testing::Values(Case{"ddd dddd", kAfternoon, "zh-CN", "周四 星期四"},
                                           Case{"ddd dddd", kAfternoon, "en-US", "Thu Thursday"},
                                           Case{"mmm mmmm", kAfternoon, "zh-CN", "3月 三月"},
                                           Case{"mmm mmmm", kAfternoon, "en-US", "Mar March"},
                                           Case{"aaa aaaa", kMidnight, "en-US", "Sun Sunday"},
                                           Case{"mmmm", kMidnight, "en-US", "December"},
                                           Case{"dddd", kAfternoon, "fr-FR", "星期四"},  // unknown locale: zh-CN
                                           Case{"dddd", kAfternoon, "EN_us", "Thursday"}));

// c joins the short date and the long time, and drops the time when it is exactly midnight; an
// empty format acts as c. The en-US times use twelve hours through the locale's own pattern, yet
// an explicit hh:nn:ss still gives 14.
INSTANTIATE_TEST_SUITE_P(
    LocaleFormats, FormatDateTimeTest,
    ::testing::Values(
        Case{"c", kAfternoon, "zh-CN", "2024/3/7 14:05:09"}, Case{"c", kAfternoon, "en-US", "3/7/2024 2:05:09 PM"},
        Case{"c", kDateOnly, "zh-CN", "2019/12/1"}, Case{"", kAfternoon, "zh-CN", "2024/3/7 14:05:09"},
        Case{"ddddd", kAfternoon, "zh-CN", "2024/3/7"}, Case{"dddddd", kAfternoon, "zh-CN", "2024年3月7日"},
        Case{"dddddd", kAfternoon, "en-US", "Thursday, March 7, 2024"}, Case{"t", kAfternoon, "zh-CN", "14:05"},
        Case{"tt", kAfternoon, "zh-CN", "14:05:09"}, Case{"t", kAfternoon, "en-US", "2:05 PM"},
        Case{"d/m/yyyy", kAfternoon, "zh-CN", "7/3/2024"}, Case{"hh:nn:ss", kAfternoon, "en-US", "14:05:09"}));

// Either kind of quote protects format letters, and an unclosed quote runs to the end of the
// format. Letters without a meaning are copied as they are, and so is a single a.
INSTANTIATE_TEST_SUITE_P(Literals, FormatDateTimeTest,
                         ::testing::Values(Case{"'yyyy'yyyy", kAfternoon, "zh-CN", "yyyy2024"},
                                           Case{"\"at\" hh", kAfternoon, "zh-CN", "at 14"},
                                           Case{"'unclosed", kAfternoon, "zh-CN", "unclosed"},
                                           Case{"yyyy年", kAfternoon, "zh-CN", "2024年"},
                                           Case{"q-w-x", kAfternoon, "zh-CN", "q-w-x"},
                                           Case{"a", kAfternoon, "zh-CN", "a"}));

TEST(DateLocales, DefaultIsChinese) {
    EXPECT_EQ(defaultDateLocale().name, u"zh-CN");
    EXPECT_EQ(dateLocale(u"").name, u"zh-CN");
    EXPECT_EQ(dateLocale(u"en-US").name, u"en-US");
}

// Names are counted from 1, so month 0 and weekday 0 would fall before the first name if used as
// an index unchecked. Only a non-empty result is required, not a particular text.
TEST(FormatDateTimeBounds, OutOfRangeFieldsDoNotCrash) {
    CalendarStamp odd{-5, 0, 40, 25, 61, 61, 1000, 0};
    EXPECT_FALSE(formatDateTime(u"dddd mmmm yyyy hh nn ss zzz", odd, defaultDateLocale()).empty());
}

}  // namespace
}  // namespace kw::functions
