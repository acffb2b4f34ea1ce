// What the request and page paths count for /metrics: answers by provider and
// status class, script page runs with their errors and limit stops, and the
// page durations as a histogram. One object per running server; every member
// may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kw/server/metrics/sharded_counters.hpp"

namespace kw::server::metrics {

// Who answered a request.
enum class Answerer : std::size_t { script, metrics, file, listener };
inline constexpr std::size_t kAnswererCount = 4;
inline constexpr std::array<std::string_view, kAnswererCount> kAnswererNames = {"script", "metrics", "file",
                                                                                "listener"};
// Status classes 1xx to 5xx.
inline constexpr std::size_t kStatusClassCount = 5;
// The class index of a status (0 for 1xx ... 4 for 5xx); statuses outside
// 100-599 count as 5xx.
std::size_t statusClass(int status) noexcept;

// Why a script page run stopped before its end.
enum class LimitStop : std::size_t { time, codeDepth, loopCount, recursion, memory, cancelled };
inline constexpr std::size_t kLimitStopCount = 6;
inline constexpr std::array<std::string_view, kLimitStopCount> kLimitStopNames = {
    "time", "code_depth", "loop_count", "recursion", "memory", "cancelled"};

// Upper bounds of the page duration buckets, in seconds (then +Inf).
inline constexpr std::array<double, 14> kDurationBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                           0.025,  0.05,    0.1,    0.25,  1.0,    5.0,   30.0};

struct DurationHistogram {
    std::array<std::uint64_t, kDurationBounds.size() + 1> buckets{};  // not cumulative; last: +Inf
    std::uint64_t count = 0;
    double sumSeconds = 0;
};

class ServerMetrics {
public:
    void countAnswer(Answerer who, int status) noexcept;
    // One finished script page run and how long it took.
    void countPageRun(std::chrono::nanoseconds duration) noexcept;
    // A run that ended by an error (Exit is no error); limit: when a run limit stopped it.
    void countPageError() noexcept;
    void countLimitStop(LimitStop why) noexcept;

    std::uint64_t answers(Answerer who, std::size_t statusClass) const noexcept;
    std::uint64_t pageRuns() const noexcept;
    std::uint64_t pageErrors() const noexcept;
    std::uint64_t limitStops(LimitStop why) const noexcept;
    DurationHistogram pageDurations() const noexcept;

private:
    // Layout of the counters: answers, then runs, errors, limit stops, the
    // duration buckets and the duration sum in nanoseconds.
    static constexpr std::size_t kAnswersAt = 0;
    static constexpr std::size_t kRunsAt = kAnswersAt + kAnswererCount * kStatusClassCount;
    static constexpr std::size_t kErrorsAt = kRunsAt + 1;
    static constexpr std::size_t kLimitStopsAt = kErrorsAt + 1;
    static constexpr std::size_t kBucketsAt = kLimitStopsAt + kLimitStopCount;
    static constexpr std::size_t kDurationSumAt = kBucketsAt + kDurationBounds.size() + 1;
    static constexpr std::size_t kCounterCount = kDurationSumAt + 1;

    ShardedCounters<kCounterCount> counters_;
};

// The limit that a run error's message names, when it names one of the run
// limits (or the cancel of a stopping server).
bool limitStopOf(std::u16string_view message, LimitStop& why) noexcept;

}  // namespace kw::server::metrics
