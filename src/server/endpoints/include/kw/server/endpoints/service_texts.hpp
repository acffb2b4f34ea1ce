// Small texts and checks of the service endpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::server {

// The /health answer.
inline constexpr char kHealthBody[] = "{\"status\": \"ok\"}";

// Uptime as the info report writes it: "#,##0 Day ", "#,##0 Hours ",
// "#,##0 Minutes ", "#,##0 Seconds", each part present when its whole quantity
// (whole days, whole hours, ... since start) is above 0, without a trailing
// blank; "0 Seconds" when nothing is present. 90061 s: "1 Day 1 Hours 1 Minutes 1 Seconds".
std::string uptimeText(std::int64_t seconds);

// The same text for the time from start to now, with the days counted as local
// calendar days since the start date (a start at 23:59 reports "1 Day" a minute
// after midnight); hours, minutes and seconds stay whole quantities since start.
std::string uptimeText(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point now);

// A percentage in the "#0 %" format: rounded to a whole number, then " %".
std::string percentText(double percent);

// Digits with "," between thousands ("#,##0").
std::string groupedNumber(std::int64_t n);

// True when configured is not blank and given equals it exactly. The time taken
// does not depend on where the texts differ.
bool tokenMatches(std::u16string_view given, std::u16string_view configured);

// Today's local date as "yyyyMMdd": the name of the dated upload folders.
std::string dateFolderName(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The local time "yyyy-MM-dd HH:mm:ss".
std::string localTimestamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace kw::server
