// How long the server has run, as the window's caption and the info report say it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kw::server {

// Days since 1970-01-01 of the local calendar date of `when`.
int64_t localDayNumber(std::chrono::system_clock::time_point when);

// The uptime parts, each present when its whole quantity is above 0 and each
// followed by one blank: `days` "#,##0 Day ", then of `seconds` the whole hours
// modulo 24 "#,##0 Hours ", the whole minutes modulo 60 "#,##0 Minutes " and the
// seconds modulo 60 "#,##0 Seconds ". Empty when none is present.
std::u16string uptimeParts(int64_t days, int64_t seconds);
// The same from start to now, the days counted as local calendar days since the
// start date (a start at 23:59 shows "1 Day" a minute after midnight).
std::u16string uptimeParts(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point now);

}  // namespace kw::server
