// Day-count arithmetic, the date-time text form and the date-time parse.
#include "test_support.hpp"

namespace kw::values::test {
namespace {

// An invalid date marks the calling test as failed but does not stop it, so helper calls can be
// nested inside expressions.
double date(int y, int m, int d) {
    double v = 0;
    EXPECT_TRUE(tryEncodeDate(y, m, d, v));
    return v;
}
double time(int h, int n, int s, int ms) {
    double v = 0;
    EXPECT_TRUE(tryEncodeTime(h, n, s, ms, v));
    return v;
}

TEST(DateTime, DayCount) {
    // Day 0 is 30 December 1899, days before it are negative, and the Unix epoch falls on day
    // 25569.
    EXPECT_EQ(date(1899, 12, 30), 0);
    EXPECT_EQ(date(1970, 1, 1), 25569);
    EXPECT_EQ(date(2024, 3, 7), 45358);
    EXPECT_EQ(date(1899, 12, 29), -1);
    EXPECT_FALSE(isValidDate(2023, 2, 29));
    EXPECT_TRUE(isValidDate(2024, 2, 29));
    EXPECT_FALSE(isValidDate(2024, 13, 1));
    EXPECT_FALSE(isValidDate(2024, 1, 0));
    EXPECT_EQ(dayOfWeek(date(2024, 3, 7)), 5);  // Thursday
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
    // The sum of days and day fraction is inexact in binary, so the decoder has to round; cutting
    // off could turn 120 milliseconds into 119.
    double v = date(2024, 3, 7) + time(14, 5, 9, 120);
    DateTimeParts p = decodeDateTime(v);
    EXPECT_EQ(p.date.year, 2024);
    EXPECT_EQ(p.date.month, 3);
    EXPECT_EQ(p.date.day, 7);
    EXPECT_EQ(p.time.hour, 14);
    EXPECT_EQ(p.time.minute, 5);
    EXPECT_EQ(p.time.second, 9);
    EXPECT_EQ(p.time.millisecond, 120);
    // The fraction counts forward from midnight even when the day is negative: -1.25 is day -1
    // plus a quarter day, not a quarter day before it.
    DateTimeParts n = decodeDateTime(-1.25);  // 29 Dec 1899 06:00
    EXPECT_EQ(n.date.day, 29);
    EXPECT_EQ(n.time.hour, 6);
}

TEST(DateTime, TextForm) {
    const double d = date(2024, 3, 7);
    EXPECT_EQ(utf8(DateTime2Str(0)), "");
    EXPECT_EQ(utf8(DateTime2Str(d)), "2024-3-7");
    EXPECT_EQ(utf8(DateTime2Str(time(9, 5, 0, 0))), "9:5:0.0");
    EXPECT_EQ(utf8(DateTime2Str(d + time(14, 5, 9, 120))), "2024-3-7 14:5:9.120");
    // Fields are not padded, so ".5" means 5 milliseconds, not half a second. A zero value gives
    // an empty text.
    EXPECT_EQ(utf8(DateTime2Str(d + time(14, 5, 9, 5))), "2024-3-7 14:5:9.5");
    EXPECT_EQ(utf8(DateTime2Str(d + time(0, 0, 0, 1))), "2024-3-7 0:0:0.1");
    EXPECT_EQ(utf8(Value::DateTime(d).GetText()), "2024-3-7");
}

TEST(DateTime, Parse) {
    const double d = date(2024, 3, 7);
    struct Case {
        const char* text;
        double want;
    };
    // Digits after the dot are a count of milliseconds, so ".25" is 25. The "Z" and the offset
    // "+08:00" are accepted without shifting the time. For the last row the expected value is day
    // -1 with 0.25 subtracted, the same convention as in the decode test.
    const Case cases[] = {
        {"2024-03-07", d},
        {"2024-3-7 9:05", d + time(9, 5, 0, 0)},
        {"2024/03/07 09:05:30.25", d + time(9, 5, 30, 25)},
        {"2024-03-07T09:05:30.123Z", d + time(9, 5, 30, 123)},
        {"09:05:30", time(9, 5, 30, 0)},
        {"", 0},
        {"20240307", d},
        {"2024-03-07T10:00:00.000+08:00", d + time(10, 0, 0, 0)},
        // Compact time after "T": hhmm, hhmmss, optionally .mmm.
        {"20240307T101500", d + time(10, 15, 0, 0)},
        {"20240307T1015", d + time(10, 15, 0, 0)},
        {"20240307T101530.250", d + time(10, 15, 30, 250)},
        {"2024-03-07T1015", d + time(10, 15, 0, 0)},
        {"1899-12-29 06:00", -1 - 0.25},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Str2DateTime(u16(c.text)), c.want) << c.text;
    EXPECT_DOUBLE_EQ(Value::Text(u"2024-03-07").GetDateTime(), d);
}

TEST(DateTime, ParseErrors) {
    // The message has two lines, the specific cause first and a general one second. The first row
    // differs from an accepted text above just by lacking milliseconds before the offset.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-03-07T10:00:00+08:00", "Invalid DateTime format.\r\nInvalid date format."},
        {"2024-13-01", "Invalid argument to date encode\r\nInvalid date format."},
        {"2024-02-30", "Invalid argument to date encode\r\nInvalid date format."},
        {"25:00", "Invalid argument to time encode\r\nInvalid date format."},
        {"ab-cd-ef", "Invalid DateTime format.\r\nInvalid date format."},
        {"10:00:00.xy", "'xy' is not a valid integer value\r\nInvalid date format."},
    };
    for (auto [text, msg] : cases) {
        EXPECT_EQ(errorOf([&] { Str2DateTime(u16(text)); }), msg) << text;
        EXPECT_EQ(errorClassOf([&] { Str2DateTime(u16(text)); }), "EConvertError") << text;
    }
}

}  // namespace
}  // namespace kw::values::test
