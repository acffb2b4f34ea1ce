/*
 * Turns time points into what the panel and the tick need: local calendar fields, the bracketed
 * caption clock, and whether a local midnight has passed. It keeps no state, so the caller holds
 * the previous tick.
 */
#include "kw/server/core/status_panel.hpp"

#include <cstdio>

#include "kw/host/uptime_text.hpp"

namespace kw::server {

std::tm localFields(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

std::u16string captionClock(std::chrono::system_clock::time_point now) {
    std::tm tm = localFields(now);
    char buf[80];
    // tm_year counts from 1900 and tm_mon from 0: 125 and 0 print as 2025-01.
    std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

bool midnightBetween(std::chrono::system_clock::time_point previous, std::chrono::system_clock::time_point now) {
    if (now <= previous) return false;  // a clock set back crosses no new midnight
    return localDayNumber(now) != localDayNumber(previous);
}

}  // namespace kw::server
