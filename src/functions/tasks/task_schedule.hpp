// When a task of mode 1 to 4 runs, and which seconds a round of its loop looks at.
//
//   Mode  Time            runs
//   1     yyyyMMddHHnnss  once, at that second
//   2     MMddHHnnss      every year at that month, day and second
//   3     ddHHnnss        every month at that day and second
//   else  HHnnss          every day at that second
// (Mode 0, every N seconds, is timed by the task thread itself.) All fields are
// local time. A Time of the wrong length, with other characters than digits, or
// naming a second that does not exist (31 April, a time skipped by a daylight
// saving change) never runs.
//
// Each round of the loop checks every second that passed since the previous
// round, each once, so a late round misses nothing and no second runs twice:
//   - a round after a longer gap than kCatchUpWindow (suspend, a clock set
//     forward) still runs a missed schedule, once, and reports the gap;
//   - a clock set back checks nothing until it passes the last checked second
//     again, so no second is run twice.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kw::functions::tasks {

inline constexpr int64_t kCatchUpWindow = 300;  // seconds

// A mode-0 Time: a whole number of seconds, or none.
std::optional<int64_t> intervalSeconds(std::u16string_view time);

// Whether a scheduled second s with after < s <= upTo exists (Unix seconds).
bool scheduledBetween(int32_t mode, std::u16string_view time, std::time_t after, std::time_t upTo);

class ScheduleCursor {
public:
    ScheduleCursor(int32_t mode, std::u16string time, std::time_t start)
        : mode_(mode), time_(std::move(time)), last_(start) {}

    struct Round {
        bool run = false;  // a scheduled second lies in this round
        int64_t gap = 0;   // seconds covered, when longer than kCatchUpWindow
        int64_t back = 0;  // seconds the clock went back, when it did
    };
    // The round that ends at `now`.
    Round advance(std::time_t now);
    // Forgets the seconds up to now without running them (after a pause).
    void skipTo(std::time_t now) {
        if (now > last_) last_ = now;
    }
    std::time_t lastChecked() const { return last_; }

private:
    int32_t mode_;
    std::u16string time_;
    std::time_t last_;
};

}  // namespace kw::functions::tasks
