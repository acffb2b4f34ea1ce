/*
 * Turns answers, page runs, errors and limit stops into additions on one flat range of counters
 * and reads them back as totals. A counter's index is a base constant plus an offset computed from
 * the arguments, so a counting method and its reader must use the same formula. limitStopOf
 * touches no counter: it derives a LimitStop value from message text.
 */
#include "kw/server/metrics/server_metrics.hpp"

#include <algorithm>

#include "kw/script/engine.hpp"
#include "kw/script/run_scope.hpp"

namespace kw::server::metrics {

std::size_t threadShard() noexcept {
    static std::atomic<std::size_t> next{0};
    // A thread draws its number once, on its first call, and keeps it; after kShardCount threads
    // the numbers wrap and shards are shared. Relaxed order is enough because only the distinct
    // number matters.
    thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShardCount;
    return shard;
}

std::size_t statusClass(int status) noexcept {
    // Codes outside 100 to 599 go to the last class, which keeps the index in range. 404 gives 404
    // / 100 - 1 = 3.
    if (status < 100 || status > 599) return kStatusClassCount - 1;
    return std::size_t(status / 100 - 1);
}

void ServerMetrics::countAnswer(Answerer who, int status) noexcept {
    counters_.add(kAnswersAt + std::size_t(who) * kStatusClassCount + statusClass(status));
}

void ServerMetrics::countPageRun(std::chrono::nanoseconds duration) noexcept {
    double seconds = std::chrono::duration<double>(duration).count();
    // lower_bound finds the first bound not below the duration, so a run exactly on a bound counts
    // in that bound's bucket. A run longer than the last bound gets the index
    // kDurationBounds.size().
    std::size_t bucket = std::size_t(std::lower_bound(kDurationBounds.begin(), kDurationBounds.end(), seconds) -
                                     kDurationBounds.begin());
    counters_.add(kRunsAt);
    counters_.add(kBucketsAt + bucket);
    // A negative duration adds 0; cast to unsigned it would add a huge number.
    counters_.add(kDurationSumAt, std::uint64_t(std::max<std::int64_t>(0, duration.count())));
}

void ServerMetrics::countPageError() noexcept { counters_.add(kErrorsAt); }

void ServerMetrics::countLimitStop(LimitStop why) noexcept { counters_.add(kLimitStopsAt + std::size_t(why)); }

std::uint64_t ServerMetrics::answers(Answerer who, std::size_t statusClass) const noexcept {
    return counters_.total(kAnswersAt + std::size_t(who) * kStatusClassCount + statusClass);
}

std::uint64_t ServerMetrics::pageRuns() const noexcept { return counters_.total(kRunsAt); }
std::uint64_t ServerMetrics::pageErrors() const noexcept { return counters_.total(kErrorsAt); }
std::uint64_t ServerMetrics::limitStops(LimitStop why) const noexcept {
    return counters_.total(kLimitStopsAt + std::size_t(why));
}

DurationHistogram ServerMetrics::pageDurations() const noexcept {
    DurationHistogram h;
    for (std::size_t i = 0; i < h.buckets.size(); ++i) {
        h.buckets[i] = counters_.total(kBucketsAt + i);
        // Summing the buckets keeps count equal to their total even while other threads are
        // counting; a separate read of the run counter could differ.
        h.count += h.buckets[i];
    }
    h.sumSeconds = double(counters_.total(kDurationSumAt)) / 1e9;
    return h;
}

bool limitStopOf(std::u16string_view message, LimitStop& why) noexcept {
    struct Text {
        std::u16string_view text;
        LimitStop why;
    };
    static constexpr Text kTexts[] = {
        {kw::script::kMsgTimeLimit, LimitStop::time},      {kw::script::kMsgCodeDepth, LimitStop::codeDepth},
        {kw::script::kMsgLoopCount, LimitStop::loopCount}, {kw::script::kMsgRecursion, LimitStop::recursion},
        {kw::script::kMsgMemoryBudget, LimitStop::memory}, {kw::script::kMsgCancelled, LimitStop::cancelled},
    };
    for (const Text& t : kTexts) {
        // The text may stand anywhere in the message. The first match in table order wins, and why
        // stays untouched when nothing matches.
        if (message.find(t.text) != std::u16string_view::npos) {
            why = t.why;
            return true;
        }
    }
    return false;
}

}  // namespace kw::server::metrics
