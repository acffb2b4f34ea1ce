// Object arenas: chunks with a count of live blocks in their header.
//
// While an arena fills a chunk, the count carries a large bias instead of one
// increment per block; closing the chunk swaps the bias for the number of blocks
// handed out, so the count reaches zero exactly when the last block is freed
// (frees of blocks while the chunk is open only lower the bias). Freed chunks
// are kept in a small process-wide cache (taking a fresh aligned chunk from the
// heap is a system call for this size); the cached ones are not charged.
#include "kw/values/object_arena.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KW_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KW_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KW_POISON(p, n) ((void)(p), (void)(n))
#define KW_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kw::values {

namespace {
struct alignas(16) ChunkHeader {
    std::atomic<uint32_t> live;
};
constexpr size_t kHeaderBytes = sizeof(ChunkHeader);
constexpr uint32_t kOpenBias = 1u << 31;
constexpr size_t kCachedChunks = 16;

std::atomic<size_t> gBytesHeld{0};

// The one place where arena memory meets the memory budget.
void chargeChunk() noexcept { gBytesHeld.fetch_add(kArenaChunkBytes, std::memory_order_relaxed); }
void creditChunk() noexcept { gBytesHeld.fetch_sub(kArenaChunkBytes, std::memory_order_relaxed); }

struct ChunkCache {
    std::mutex lock;
    std::vector<char*> chunks;
    ~ChunkCache() {
        for (char* c : chunks) std::free(c);
    }
};
ChunkCache& cache() {
    static ChunkCache* c = new ChunkCache();  // lives to the end: chunks may die late
    return *c;
}

char* takeChunk() {
    char* c = nullptr;
    {
        ChunkCache& cc = cache();
        std::lock_guard<std::mutex> g(cc.lock);
        if (!cc.chunks.empty()) {
            c = cc.chunks.back();
            cc.chunks.pop_back();
        }
    }
    if (c) KW_UNPOISON(c, kArenaChunkBytes);
    else {
        c = static_cast<char*>(std::aligned_alloc(kArenaChunkBytes, kArenaChunkBytes));
        if (!c) throw std::bad_alloc();
    }
    new (c) ChunkHeader{kOpenBias};
    chargeChunk();
    return c;
}

void dropChunk(char* c) noexcept {
    creditChunk();
    {
        ChunkCache& cc = cache();
        std::lock_guard<std::mutex> g(cc.lock);
        if (cc.chunks.size() < kCachedChunks) {
            cc.chunks.push_back(c);
            KW_POISON(c, kArenaChunkBytes);
            return;
        }
    }
    std::free(c);
}

ChunkHeader& headerOf(const void* block) noexcept {
    return *reinterpret_cast<ChunkHeader*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kArenaChunkBytes - 1));
}
}  // namespace

void* ObjectArena::allocate(size_t size) {
    size = (size + 15) & ~size_t(15);
    if (!chunk_ || kArenaChunkBytes - used_ < size) {
        closeChunk();
        chunk_ = takeChunk();
        used_ = kHeaderBytes;
    }
    void* p = chunk_ + used_;
    used_ += size;
    ++blocks_;
    return p;
}

void ObjectArena::closeChunk() noexcept {
    if (!chunk_) return;
    ChunkHeader& h = *reinterpret_cast<ChunkHeader*>(chunk_);
    const uint32_t unused = kOpenBias - blocks_;
    if (h.live.fetch_sub(unused, std::memory_order_acq_rel) == unused) dropChunk(chunk_);
    chunk_ = nullptr;
    blocks_ = 0;
}

void ObjectArena::freeBlock(const void* block) noexcept {
    ChunkHeader& h = headerOf(block);
    if (h.live.fetch_sub(1, std::memory_order_acq_rel) == 1) dropChunk(reinterpret_cast<char*>(&h));
}

size_t ObjectArena::bytesHeld() noexcept { return gBytesHeld.load(std::memory_order_relaxed); }

}  // namespace kw::values
