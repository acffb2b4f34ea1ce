/*
 * Calls the date, timestamp and regular expression functions by name and compares what comes back
 * with fixed answers. Rows whose answer does not depend on the clock sit in two parameterized
 * tables that share one fixture and are judged by checkCase. Answers that depend on the current
 * time or the time zone are checked in separate tests, which call invoke directly and compare date
 * values within a few seconds. Date values count days, so those tolerances are written as seconds
 * divided by 86400.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "call_table.hpp"

namespace kw::functions::testing {
namespace {

using kw::values::kw_Boolean;
using kw::values::kw_DateTime;
using kw::values::kw_LargeInt;
using kw::values::kw_Record;
using kw::values::kw_Text;

// Adds the day count and the fraction of a day into one date value. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value; a part that fails to encode is
// reported.
double dateTimeOf(int y, int mo, int d, int h, int mi, int s, int ms) {
    double date = 0, time = 0;
    EXPECT_TRUE(kw::values::tryEncodeDate(y, mo, d, date));
    EXPECT_TRUE(kw::values::tryEncodeTime(h, mi, s, ms, time));
    return date + time;
}
Value D(double v) { return Value::DateTime(v); }

// Defined above the tables because their rows pass it as an argument. The time part is 50709.12 /
// 86400, about 0.587 of a day.
const double kStamp = dateTimeOf(2024, 3, 7, 14, 5, 9, 120);

// Both tables below instantiate this one fixture, so each row runs and is reported as its own test
// under the prefix Dates or Regex.
class DateRegexCalls : public ::testing::TestWithParam<CallCase> {};
TEST_P(DateRegexCalls, Answer) { checkCase(GetParam()); }

// These messages are compared whole, so a change of case, spacing or example text in a function's
// error must be repeated here.
const char kFormatDateTimeError[] =
    "ES:FormatDateTime:Parameter error! format:formatdatetime(format,datetime[,lang]); "
    "example:formatdatetime('yyyy-MM-dd HH:nn:ss.zzz',now);";
const char kStrToDatetimeError[] =
    "ES:StrToDatetime:Parameter error! format:strtodatetime(string); example:strtodatetime('2019-05-14 22:29:00');";
const char kReplaceError[] =
    "ES:Replace:Parameter error! format:replace(content,regex,replace); example:replace('abcdefg','b','k');";
const char kRegexError[] =
    "ES:Regex:Parameter error! format:regex(content,regex); example:regex('I am 18 years old forever','.*');";
const char kRegexCheckError[] =
    "ES:RegexCheck:Parameter error! format:regexcheck(content,regex); "
    "example:regexcheck('I am 18 years old forever','.*');";
const char kSplitError[] = "ES:Split:Parameter error! format:Split(content,pattern); example:Split('123,456',',');";

// The date argument may be a date or a float, but a whole number or a text is refused. A date read
// as text has no zero padding, hence 22:29:0.0, and a value without a time shows the date alone.
// The two timestamp errors differ: abc is not a number, while 99999999999999 is one but, taken as
// seconds, lies more than three million years ahead.
INSTANTIATE_TEST_SUITE_P(
    Dates, DateRegexCalls,
    ::testing::Values(
        CallCase{"FormatDateTime",
                 {T("yyyy-mm-dd hh:nn:ss.zzz"), D(kStamp)},
                 Expect::Text,
                 "2024-03-07 14:05:09.120",
                 kw_Text},
        CallCase{"FormatDateTime", {T("dddd mmmm"), D(kStamp), T("en-US")}, Expect::Text, "Thursday March"},
        CallCase{"FormatDateTime", {T("dddd"), D(kStamp)}, Expect::Text, "星期四"},
        CallCase{"FormatDateTime", {T("dddd"), D(kStamp), I(5)}, Expect::Text, "星期四"},  // not a text: default
        CallCase{"FormatDateTime", {T("dddd"), D(kStamp), T("xx-YY")}, Expect::Text, "星期四"},
        CallCase{"FormatDateTime", {T("yyyy"), F(45358.5)}, Expect::Text, "2024"},
        CallCase{"FormatDateTime", {T("yyyy"), T("2024-01-01")}, Expect::Error, kFormatDateTimeError},
        CallCase{"FormatDateTime", {T("yyyy"), I(45358)}, Expect::Error, kFormatDateTimeError},
        CallCase{"FormatDateTime", {T("yyyy")}, Expect::Error, kFormatDateTimeError},
        CallCase{"StrToDatetime", {T("2019-05-14 22:29:00")}, Expect::Text, "2019-5-14 22:29:0.0", kw_DateTime},
        CallCase{"StrToDatetime", {T("2019-5-14")}, Expect::Text, "2019-5-14"},
        CallCase{"StrToDatetime", {T(" 2019-05-14 10:29 pm ")}, Expect::Text, "2019-5-14 22:29:0.0"},
        CallCase{"StrToDatetime", {T("2019-05-14 22:29:00.5")}, Expect::Text, "2019-5-14 22:29:0.5"},
        CallCase{"StrToDatetime", {F(3.5)}, Expect::Error, kStrToDatetimeError},
        CallCase{"TimestampToDateTime",
                 {T("abc")},
                 Expect::Error,
                 "ES:TimestampToDateTime:'abc' is not a valid integer value"},
        CallCase{"TimestampToDateTime",
                 {T("99999999999999")},
                 Expect::Error,
                 "ES:TimestampToDateTime:'99999999999999' is not a valid date and time"}));

// Regex numbers its matches from 0 as record keys, and no match gives an empty record. In the
// replacement $0 stands for the match, so each of three letters doubles and aaa becomes six. Split
// keeps an empty part after a last separator, gives no parts for empty content, and puts a
// captured separator into the list. Pattern errors come without the ES: prefix that parameter
// errors carry; offset 2 is the end of the pattern (b.
INSTANTIATE_TEST_SUITE_P(
    Regex, DateRegexCalls,
    ::testing::Values(
        CallCase{"Replace", {T("abcdefg"), T("b"), T("k")}, Expect::Text, "akcdefg", kw_Text},
        CallCase{"Replace", {T("a+b"), T("a+b"), T("x")}, Expect::Text, "x"},
        CallCase{"Replace", {T("aaa"), T("a"), T("$0$0")}, Expect::Text, "aaaaaa"},
        CallCase{"Replace", {T("a(b"), T("(b"), T("x")}, Expect::Error, "missing closing parenthesis at offset 2"},
        CallCase{"Replace", {T("abc"), T("b")}, Expect::Error, kReplaceError},
        CallCase{"Replace", {T("abc"), I(1), T("x")}, Expect::Error, kReplaceError},
        CallCase{"Regex", {T("a1b22"), T("[0-9]+")}, Expect::Json, R"({"0":"1","1":"22"})", kw_Record},
        CallCase{"Regex", {I(1234), T("[13]")}, Expect::Json, R"({"0":"1","1":"3"})"},  // first read as text
        CallCase{"Regex", {T("abc"), T("x")}, Expect::Json, "{}"},
        CallCase{"Regex", {T("abc"), I(1)}, Expect::Error, kRegexError},
        CallCase{"Regex", {T("abc"), T("[")}, Expect::Error, "missing terminating ] for character class at offset 1"},
        CallCase{"RegexCheck", {T("abc"), T("^a")}, Expect::Text, "T", kw_Boolean},
        CallCase{"RegexCheck", {T("abc"), T("^b")}, Expect::Text, "F"},
        CallCase{"RegexCheck", {T("abc")}, Expect::Error, kRegexCheckError},
        CallCase{"Split", {T("123,456"), T(",")}, Expect::Json, R"({"r":["123","456"]})", kw_Record},
        CallCase{"Split", {T(""), T(",")}, Expect::Json, R"({"r":[]})"},
        CallCase{"Split", {T("a,b,"), T(",")}, Expect::Json, R"({"r":["a","b",""]})"},
        CallCase{"Split", {T("a1b"), T("(\\d)")}, Expect::Json, R"({"r":["a","1","b"]})"},
        CallCase{"Split", {I(5), T(",")}, Expect::Error, kSplitError}));

// The presets stay when a check fails: the error is raised, nothing else changes.
TEST(DateFunctions, NowIsTheLocalClock) {
    // Now is read first and the timestamp after it. The converted value may therefore lag by the
    // dropped milliseconds or lead by the time between the calls, and the three seconds allowed
    // further down cover both.
    Outcome before = invoke(u"Now");
    ASSERT_FALSE(before.raised);
    EXPECT_EQ(before.value.kind(), kw_DateTime);
    Outcome ts = invoke(u"Timestamp");
    EXPECT_EQ(ts.value.kind(), kw_LargeInt);
    // Timestamp counts seconds, as time() does; two seconds allow for the clock moving on between
    // the two reads.
    EXPECT_NEAR(double(ts.value.GetLargeInt()), double(std::time(nullptr)), 2.0);
    Outcome back = invoke(u"TimestampToDateTime", {ts.value});
    ASSERT_FALSE(back.raised) << back.error;
    EXPECT_EQ(back.value.kind(), kw_DateTime);
    // Same instant without milliseconds.
    EXPECT_NEAR(back.value.GetDateTime(), before.value.GetDateTime(), 3.0 / 86400);
    // Scaled to seconds, the value must be whole. Rounding noise in a double of this size is
    // around a microsecond, so 1e-3 lets it pass but still shows leftover milliseconds.
    double seconds = back.value.GetDateTime() * 86400.0;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
}

// POSIX zone strings count westward, so CST-8 means eight hours ahead of UTC. tzset must follow
// each change of TZ for the C library to take it up.
TEST(DateFunctions, TimestampsFollowTheTimeZone) {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // 90000 seconds are one day and one hour, so 01:00 UTC on 2 January, which is 9:00 in this
    // zone.
    Outcome o = invoke(u"TimestampToDateTime", {I(86400 + 3600)});
    EXPECT_EQ(o.text(), "1970-1-2 9:0:0.0");
    // A text argument may be hexadecimal: 0x10 is 16 seconds after the epoch, shown as 8:00:16
    // local time.
    o = invoke(u"TimestampToDateTime", {T("0x10")});
    EXPECT_EQ(o.text(), "1970-1-1 8:0:16.0");
    ::unsetenv("TZ");
    ::tzset();
}

// StrToDatetime raises nothing for text it cannot read. That includes well-formed text with
// impossible parts, such as month 13, hour 25 or 30 February, where the whole text is given up
// rather than the bad part alone.
TEST(DateFunctions, UnreadableTextsGiveTheCurrentTime) {
    for (const char* text : {"", "garbage", "2019-13-01", "25:00", "2019-02-30 10:00"}) {
        // Read just before the call, so the two values differ only by the time between them,
        // within the two seconds allowed.
        Outcome now = invoke(u"Now");
        Outcome o = invoke(u"StrToDatetime", {T(text)});
        ASSERT_FALSE(o.raised) << text;
        EXPECT_EQ(o.value.kind(), kw_DateTime) << text;
        EXPECT_NEAR(o.value.GetDateTime(), now.value.GetDateTime(), 2.0 / 86400) << text;
    }
    // Without an argument the call still yields a date value; only its kind is checked.
    Outcome empty = invoke(u"TimestampToDateTime");
    EXPECT_EQ(empty.value.kind(), kw_DateTime);
}

}  // namespace
}  // namespace kw::functions::testing
