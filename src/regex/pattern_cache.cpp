// The pattern cache. One shared store under a mutex holds every cached
// pattern; each thread keeps its own index of what it has fetched from the
// store, so a thread that has seen a pattern finds it again without a lock.
//
// Process patterns are never dropped. Bounded patterns are kept at most
// kCacheCapacity at a time: when the store is full it starts over and bumps a
// generation number, and a thread whose index was filled in an older generation
// drops its bounded entries on its next look-up (one atomic load), so the
// indexes never keep more bounded patterns alive than the store holds.
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "kw/regex/regex.hpp"

namespace kw::regex {
namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};

using PatternMap =
    std::unordered_map<std::u16string, std::shared_ptr<const CompiledPattern>, TextHash, std::equal_to<>>;

// One map per retention and compile options.
struct PatternMaps {
    PatternMap maps[2][2];
    PatternMap& of(Retention r, Options o) { return maps[size_t(r)][o.caseless ? 1 : 0]; }
    size_t boundedSize() const {
        return maps[size_t(Retention::Bounded)][0].size() + maps[size_t(Retention::Bounded)][1].size();
    }
    void clearBounded() {
        maps[size_t(Retention::Bounded)][0].clear();
        maps[size_t(Retention::Bounded)][1].clear();
    }
};

struct SharedStore {
    std::mutex mutex;
    PatternMaps patterns;                 // guarded by mutex
    std::atomic<uint64_t> generation{0};  // written under mutex
};

SharedStore& sharedStore() {
    static SharedStore store;
    return store;
}

struct ThreadIndex {
    PatternMaps patterns;
    uint64_t generation = 0;  // of the store when the bounded entries were fetched

    void follow(uint64_t storeGeneration) {
        if (storeGeneration == generation) return;
        patterns.clearBounded();
        generation = storeGeneration;
    }
};

ThreadIndex& threadIndex() {
    thread_local ThreadIndex index;
    return index;
}

}  // namespace

std::shared_ptr<const CompiledPattern> cachedPattern(std::u16string_view pattern, Retention retention,
                                                     Options options) {
    if (retention == Retention::Bounded && pattern.size() > kCacheMaxPattern)
        return std::make_shared<const CompiledPattern>(pattern, options);

    SharedStore& store = sharedStore();
    ThreadIndex& index = threadIndex();
    bool bounded = retention == Retention::Bounded;
    if (bounded) index.follow(store.generation.load(std::memory_order_acquire));
    PatternMap& local = index.patterns.of(retention, options);
    if (auto it = local.find(pattern); it != local.end()) return it->second;

    std::shared_ptr<const CompiledPattern> compiled;
    uint64_t generation = 0;
    {
        std::lock_guard lock(store.mutex);
        PatternMap& shared = store.patterns.of(retention, options);
        if (auto it = shared.find(pattern); it != shared.end()) compiled = it->second;
        generation = store.generation.load(std::memory_order_relaxed);
    }
    if (!compiled) {
        // Compiled outside the lock; a pattern that throws is not cached.
        auto fresh = std::make_shared<const CompiledPattern>(pattern, options);
        std::lock_guard lock(store.mutex);
        if (bounded && store.patterns.boundedSize() >= kCacheCapacity) {
            store.patterns.clearBounded();
            store.generation.fetch_add(1, std::memory_order_release);
        }
        compiled =
            store.patterns.of(retention, options).emplace(std::u16string(pattern), std::move(fresh)).first->second;
        generation = store.generation.load(std::memory_order_relaxed);
    }
    if (bounded) index.follow(generation);
    index.patterns.of(retention, options).emplace(std::u16string(pattern), compiled);
    return compiled;
}

}  // namespace kw::regex
