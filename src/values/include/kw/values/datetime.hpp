// Date-times: a double counting days since 30 December 1899 (whole part) plus
// the part of the day (fraction). For negative values the fraction is the time
// of day counted forward from midnight of the whole-part day (-1.25 is
// 29 December 1899 06:00). Locale-neutral text forms and the text parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw::values {

inline constexpr double kUnixEpochDays = 25569.0;  // 1 January 1970
inline constexpr int64_t kMsPerDay = 86'400'000;

struct DateParts {
    int year = 1899, month = 12, day = 30;
};
struct TimeParts {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
struct DateTimeParts {
    DateParts date;
    TimeParts time;
};

bool isLeapYear(int year) noexcept;
int daysInMonth(int year, int month) noexcept;                                 // 0 for a month outside 1-12
bool isValidDate(int year, int month, int day) noexcept;                       // year 1-9999
bool isValidTime(int hour, int minute, int second, int millisecond) noexcept;  // 0-23,0-59,0-59,0-999

// Day number of a valid date; false (out untouched) for an invalid one.
bool tryEncodeDate(int year, int month, int day, double& out) noexcept;
// Fraction of the day of a valid time; false for an invalid one.
bool tryEncodeTime(int hour, int minute, int second, int millisecond, double& out) noexcept;
// Date plus time; for a negative date the time is subtracted (so that the
// fraction still counts forward from that day's midnight).
double combineDateTime(double date, double time) noexcept;

// Splits a date-time into its calendar parts. The time is rounded to the
// nearest millisecond (carrying into the next day when it rounds up to 24:00).
// Values outside years 1-9999 decode as far as the proleptic calendar allows.
DateTimeParts decodeDateTime(double value) noexcept;
DateParts decodeDate(double value) noexcept;
TimeParts decodeTime(double value) noexcept;
// 1 = Sunday ... 7 = Saturday.
int dayOfWeek(double value) noexcept;

// The value model's text form: "" for 0, "H:N:S.Z" for a time only, "Y-M-D" for a
// date only, else "Y-M-D H:N:S.Z", numbers without leading zeros (2024-3-7 14:5:9.120).
std::u16string DateTime2Str(double value);

// Parses the text forms accepted wherever a text is read as a date-time
// (2024-03-07, 2024/3/7 9:05, 2024-03-07T09:05:30.123Z, 20240307T101500, 09:05:30, "").
// Throws KwError(EConvertError, inner message + "\r\nInvalid date format.").
double Str2DateTime(std::u16string_view text);
// Same, false instead of an error.
bool tryStr2DateTime(std::u16string_view text, double& out) noexcept;

// Milliseconds since 1970-01-01 (UTC-naive) <-> day count.
double unixMsToDateTime(double ms) noexcept;

}  // namespace kw::values
