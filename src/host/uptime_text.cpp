/*
 * Formats the time between two moments as text. Days come from the difference of two local
 * calendar dates, the smaller units from the elapsed seconds.
 */
#include "kw/host/uptime_text.hpp"

#include <ctime>

#include "kw/host/capacity_text.hpp"

namespace kw::server {

int64_t localDayNumber(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The local date is recast as a UTC day count, so days of 23 or 25 hours do not disturb a
    // subtraction.
    auto ymd = std::chrono::year(tm.tm_year + 1900) / std::chrono::month(unsigned(tm.tm_mon + 1)) /
               std::chrono::day(unsigned(tm.tm_mday));
    return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// With 0 days, 3661 seconds gives 1 hour, 61 % 60 = 1 minute and 1 second; 0 seconds gives empty
// text.
std::u16string uptimeParts(int64_t days, int64_t seconds) {
    std::u16string out;
    if (days > 0) out += formatThousands(days) + u" Day ";
    if (seconds / 3600 > 0) out += formatThousands(seconds / 3600 % 24) + u" Hours ";
    if (seconds / 60 > 0) out += formatThousands(seconds / 60 % 60) + u" Minutes ";
    if (seconds > 0) out += formatThousands(seconds % 60) + u" Seconds ";
    return out;
}

std::u16string uptimeParts(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    if (seconds < 0) return {};
    return uptimeParts(localDayNumber(now) - localDayNumber(start), seconds);
}

}  // namespace kw::server
