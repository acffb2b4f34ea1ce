// Counters that many threads add to at once. Each thread adds to one of a
// fixed number of shards (chosen once per thread), each shard on cache lines
// of its own, so threads on different shards never contend; reading sums the
// shards. Additions are relaxed: a reader sees every addition that happened
// before it, and totals never go backwards.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kw::server::metrics {

inline constexpr std::size_t kShardCount = 16;

// The shard of the calling thread: threads are dealt the shards in turn.
std::size_t threadShard() noexcept;

template <std::size_t N>
class ShardedCounters {
public:
    void add(std::size_t counter, std::uint64_t n = 1) noexcept {
        shards_[threadShard()].values[counter].fetch_add(n, std::memory_order_relaxed);
    }
    std::uint64_t total(std::size_t counter) const noexcept {
        std::uint64_t sum = 0;
        for (const auto& shard : shards_) sum += shard.values[counter].load(std::memory_order_relaxed);
        return sum;
    }

private:
    struct alignas(64) Shard {
        std::array<std::atomic<std::uint64_t>, N> values{};
    };
    std::array<Shard, kShardCount> shards_{};
};

}  // namespace kw::server::metrics
