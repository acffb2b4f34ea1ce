// A moment given by its local calendar date and time, for tests of clocks,
// schedules and uptimes.
#pragma once

#include <chrono>
#include <ctime>

namespace kw::test_support {

inline std::chrono::system_clock::time_point localAt(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace kw::test_support
