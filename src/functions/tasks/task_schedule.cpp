/*
 * Decides from a mode and a Time text whether a scheduled second falls in a span of clock seconds.
 * scheduledBetween parses the text, builds the candidate dates the span touches and has
 * localSecond turn them into Unix seconds, where dates that do not exist drop out. ScheduleCursor
 * holds the last checked second and passes on the span since then, moving forward only when the
 * clock has gone beyond it.
 */
#include "functions/tasks/task_schedule.hpp"

#include "kw/functions/tasks/task_file.hpp"

#include <optional>

namespace kw::functions::tasks {
namespace {

// The fields of a Time text; month and day are 0 where the mode repeats them.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads n characters from `at` without a bounds check: the caller has made sure that the text is
// long enough.
std::optional<int> digits(std::u16string_view text, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        v = v * 10 + (text[i] - u'0');
    }
    return v;
}

size_t lengthFor(int32_t mode) {
    switch (mode) {
        case 1: return 14;
        case 2: return 10;
        case 3: return 8;
        default: return 6;
    }
}

std::optional<Fields> parseTime(int32_t mode, std::u16string_view time) {
    if (time.size() != lengthFor(mode)) return std::nullopt;
    Fields f;
    size_t at = 0;
    // Reads the next n digits and moves on, so the calls below must follow the order of the text.
    // In mode 3, "15083000" gives day 15, then 08, 30 and 00; year and month stay 0.
    auto take = [&](int& field, size_t n) {
        auto v = digits(time, at, n);
        at += n;
        if (!v) return false;
        field = *v;
        return true;
    };
    if (mode == 1 && !take(f.year, 4)) return std::nullopt;
    if ((mode == 1 || mode == 2) && !take(f.month, 2)) return std::nullopt;
    if ((mode >= 1 && mode <= 3) && !take(f.day, 2)) return std::nullopt;
    if (!take(f.hour, 2) || !take(f.minute, 2) || !take(f.second, 2)) return std::nullopt;
    return f;
}

// The local second with these fields, when it exists as written.
std::optional<std::time_t> localSecond(int year, int month, int day, const Fields& f) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // -1 leaves it to mktime to find out whether daylight saving applies on that date; a fixed
    // value would shift times in the other half of the year by an hour.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime moves fields that do not exist (31 April, 25:00, a skipped hour).
    if (tm.tm_year != year - 1900 || tm.tm_mon != month - 1 || tm.tm_mday != day || tm.tm_hour != f.hour ||
        tm.tm_min != f.minute || tm.tm_sec != f.second)
        return std::nullopt;
    return t;
}

std::tm localFields(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::optional<int64_t> intervalSeconds(std::u16string_view time) {
    // Nine digits at most keep the value below 1,000,000,000. A sign, a blank or a decimal point
    // is refused as well as an empty text.
    if (time.empty() || time.size() > 9) return std::nullopt;
    int64_t v = 0;
    for (char16_t c : time) {
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + (c - u'0');
    }
    return v;
}

std::optional<std::u16string> scheduleProblem(const TaskDefinition& task) {
    if (task.mode == 0) {
        if (intervalSeconds(task.time)) return std::nullopt;
        return u"Time \"" + task.time + u"\" is not a whole number of seconds: the task never runs";
    }
    // Only the length and the digits are checked here; whether the date exists is settled in
    // localSecond, when the schedule is looked at.
    if (parseTime(task.mode, task.time)) return std::nullopt;
    static constexpr std::u16string_view kForms[] = {u"yyyyMMddHHnnss", u"MMddHHnnss", u"ddHHnnss", u"HHnnss"};
    std::u16string_view form = task.mode >= 1 && task.mode <= 3 ? kForms[task.mode - 1] : kForms[3];
    return u"Time \"" + task.time + u"\" is not of the form " + std::u16string(form) +
           u" (digits): the task never runs";
}

bool scheduledBetween(int32_t mode, std::u16string_view time, std::time_t after, std::time_t upTo) {
    if (upTo <= after) return false;
    auto fields = parseTime(mode, time);
    if (!fields) return false;
    // The lower end is left out and the upper end counts, so spans that follow each other share no
    // second.
    auto inRange = [&](std::optional<std::time_t> t) { return t && *t > after && *t <= upTo; };
    std::tm from = localFields(after);
    std::tm to = localFields(upTo);
    const Fields& f = *fields;
    switch (mode) {
        case 1: return inRange(localSecond(f.year, f.month, f.day, f));
        case 2:
            // Both end years are tried, since a span over New Year can hold the date in either. 29
            // February simply yields nothing in a year without it.
            for (int y = from.tm_year + 1900; y <= to.tm_year + 1900; ++y)
                if (inRange(localSecond(y, f.month, f.day, f))) return true;
            return false;
        case 3:
            // Months are counted through from year 0, which makes the step over a year's end
            // plain: December 2024 is 2024 * 12 + 11 = 24299, and 24300 gives 2025 and month 1.
            for (int m = (from.tm_year + 1900) * 12 + from.tm_mon; m <= (to.tm_year + 1900) * 12 + to.tm_mon; ++m)
                if (inRange(localSecond(m / 12, m % 12 + 1, f.day, f))) return true;
            return false;
        default: {
            // Day by day from the first date to the last (mktime normalises the day).
            for (int i = 0;; ++i) {
                std::tm day = from;
                day.tm_mday = from.tm_mday + i;
                // Noon keeps a daylight saving shift of an hour from moving the result to a
                // neighbouring date.
                day.tm_hour = 12;
                day.tm_min = day.tm_sec = 0;
                day.tm_isdst = -1;
                if (std::mktime(&day) == static_cast<std::time_t>(-1)) return false;
                if (inRange(localSecond(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, f))) return true;
                if (day.tm_year > to.tm_year || (day.tm_year == to.tm_year && day.tm_yday >= to.tm_yday)) return false;
            }
        }
    }
}

ScheduleCursor::Round ScheduleCursor::advance(std::time_t now) {
    Round round;
    if (now <= last_) {
        round.back = static_cast<int64_t>(last_ - now);
        return round;
    }
    int64_t span = static_cast<int64_t>(now - last_);
    // The gap is only reported; the whole span is still checked below. From 1000 to 1300 is 300
    // and not reported, to 1301 it is.
    if (span > kCatchUpWindow) round.gap = span;
    round.run = scheduledBetween(mode_, time_, last_, now);
    last_ = now;
    return round;
}

}  // namespace kw::functions::tasks
