// Object arenas: chunks of one reserved range, each with a count of its live
// blocks in a header.
//
// While an arena fills a chunk, the count carries a large bias instead of one
// increment per block; closing the chunk swaps the bias for the number of blocks
// handed out, so the count reaches zero exactly when the last block is freed
// (frees while the chunk is open only lower the bias). Free chunks are kept
// mapped in a process-wide cache up to kCachedChunkBytes (a fresh chunk costs a
// page fault per page); beyond it their pages go back to the system and their
// slots wait in a list for reuse. Cached chunks are not charged.
#include "kw/values/object_arena.hpp"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <vector>

#include "kw/values/memory_budget.hpp"
#include "kw/values/object.hpp"

#ifdef KW_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KW_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KW_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// Chunks in use hold the only pointers to some heap blocks: the leak checker
// scans them as roots.
#define KW_ROOTS_ADD(p, n) __lsan_register_root_region(p, n)
#define KW_ROOTS_REMOVE(p, n) __lsan_unregister_root_region(p, n)
#else
#define KW_POISON(p, n) ((void)(p), (void)(n))
#define KW_UNPOISON(p, n) ((void)(p), (void)(n))
#define KW_ROOTS_ADD(p, n) ((void)(p), (void)(n))
#define KW_ROOTS_REMOVE(p, n) ((void)(p), (void)(n))
#endif

namespace kw::values {

namespace {
struct alignas(16) ChunkHeader {
    std::atomic<uint32_t> live;
};
constexpr size_t kHeaderBytes = sizeof(ChunkHeader);
constexpr uint32_t kOpenBias = 1u << 31;
constexpr size_t kCachedChunkBytes = 8 << 20;
constexpr size_t kSlots = ObjectArena::kRangeBytes / kArenaChunkBytes;

std::atomic<size_t> gBytesHeld{0};

// The one place where arena memory meets the memory budget: a chunk is counted,
// whole, against the budget active on the thread that takes it (without refusal,
// as small blocks are: the engine refuses at its next check) and credited to the
// one active where its last block is freed.
void chargeChunk() noexcept {
    gBytesHeld.fetch_add(kArenaChunkBytes, std::memory_order_relaxed);
    countMemory(kArenaChunkBytes);
}
void creditChunk() noexcept {
    gBytesHeld.fetch_sub(kArenaChunkBytes, std::memory_order_relaxed);
    creditMemory(kArenaChunkBytes);
}

struct Chunks {
    std::mutex lock;
    char* base = nullptr;
    bool tried = false;           // reservation attempted
    size_t fresh = 0;             // slots from here on never used
    std::vector<char*> cached;    // free, pages kept
    std::vector<char*> released;  // free, pages given back
};
Chunks& chunks() {
    static Chunks* c = new Chunks();  // never destroyed: chunks may be freed during exit
    return *c;
}

char* takeChunk() noexcept {
    Chunks& c = chunks();
    char* chunk = nullptr;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.tried) {
            c.tried = true;
            void* p = mmap(nullptr, ObjectArena::kRangeBytes + kArenaChunkBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p != MAP_FAILED) {
                // Chunks are aligned to their size, so a block finds its header.
                uintptr_t a =
                    (reinterpret_cast<uintptr_t>(p) + kArenaChunkBytes - 1) & ~uintptr_t(kArenaChunkBytes - 1);
                c.base = reinterpret_cast<char*>(a);
            }
        }
        if (!c.base) return nullptr;
        if (!c.cached.empty()) {
            chunk = c.cached.back();
            c.cached.pop_back();
        } else if (!c.released.empty()) {
            chunk = c.released.back();
            c.released.pop_back();
        } else if (c.fresh < kSlots) {
            chunk = c.base + c.fresh++ * kArenaChunkBytes;
        } else {
            return nullptr;
        }
    }
    // Under the address sanitizer, only blocks handed out are addressable, and
    // each only until it is freed.
    KW_POISON(chunk, kArenaChunkBytes);
    KW_UNPOISON(chunk, kHeaderBytes);
    new (chunk) ChunkHeader{kOpenBias};
    KW_ROOTS_ADD(chunk, kArenaChunkBytes);
    chargeChunk();
    return chunk;
}

void dropChunk(char* chunk) noexcept {
    creditChunk();
    KW_ROOTS_REMOVE(chunk, kArenaChunkBytes);
    Chunks& c = chunks();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.cached.size() * kArenaChunkBytes < kCachedChunkBytes) {
        c.cached.push_back(chunk);
        return;
    }
    madvise(chunk, kArenaChunkBytes, MADV_DONTNEED);
    c.released.push_back(chunk);
}

}  // namespace

ObjectArena::ObjectArena() noexcept : outer_(threadArena()) { threadArena() = this; }

ObjectArena::~ObjectArena() {
    closeChunk();
    threadArena() = outer_;
}

void* ObjectArena::allocateSlow(size_t size, size_t rounded) noexcept {
    if (!chunk_ || kArenaChunkBytes - used_ < rounded) {
        closeChunk();
        chunk_ = takeChunk();
        if (!chunk_) return nullptr;
        // The range is reserved now: blocks of it are recognised from here on.
        rangeBase_.store(reinterpret_cast<uintptr_t>(chunks().base), std::memory_order_relaxed);
        used_ = kHeaderBytes;
    }
    void* p = chunk_ + used_;
    used_ += rounded;
    ++blocks_;
    KW_UNPOISON(p, size);
    (void)size;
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

#ifdef KW_ARENA_POISONS
void ObjectArena::markFreed(const void* block, size_t size) noexcept { KW_POISON(block, size); }
#endif

void ObjectArena::freeBlocks(const void* chunk, uint32_t count) noexcept {
    ChunkHeader& h = *static_cast<ChunkHeader*>(const_cast<void*>(chunk));
    if (h.live.fetch_sub(count, std::memory_order_acq_rel) == count)
        dropChunk(static_cast<char*>(const_cast<void*>(chunk)));
}

size_t ObjectArena::bytesHeld() noexcept { return gBytesHeld.load(std::memory_order_relaxed); }

}  // namespace kw::values
