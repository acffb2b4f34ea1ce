// ObjectArena: while one lives on a thread, the blocks that thread takes for
// heap objects and their element storage (allocateBlock) come from its chunks
// by bump allocation, so a burst of building (a JSON read) costs no free-list
// work and lays the tree out in the order it is read. Blocks from an arena are
// ordinary blocks afterwards: their objects outlive the arena, may be shared and
// released on any thread (freeBlock counts down the block's chunk); a chunk goes
// back when its last block is freed. So a surviving value pins at most the
// chunks it spans (kArenaChunkBytes each). Chunks in use are charged to the
// memory budget while they live.
//
// Chunks are slices of one address range reserved at first use, so whether a
// block came from an arena is one comparison. Without that range (the system
// refused it, or it is used up) blocks come from the block caches as usual.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Under the address sanitizer, every block is marked addressable as it is handed
// out (and unaddressable again when freed).
#if defined(__SANITIZE_ADDRESS__)
#define KW_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_ARENA_POISONS 1
#endif
#endif

namespace kw::values {

inline constexpr size_t kArenaChunkBytes = 64 << 10;
// Larger blocks do not come from an arena (they would waste the rest of a chunk).
inline constexpr size_t kMaxArenaBlock = 4 << 10;

class ObjectArena {
public:
    // Becomes the thread's arena until destroyed (arenas nest).
    ObjectArena() noexcept;
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;
    ~ObjectArena();

    // A block of `size` bytes (at most kMaxArenaBlock), 16-byte aligned like
    // the heap's; nullptr when no chunk can be had.
    void* allocate(size_t size) noexcept {
        const size_t rounded = (size + 15) & ~size_t(15);  // the alignment of the heap's blocks
#ifndef KW_ARENA_POISONS
        if (chunk_ && kArenaChunkBytes - used_ >= rounded) [[likely]] {
            void* p = chunk_ + used_;
            used_ += rounded;
            ++blocks_;
            return p;
        }
#endif
        return allocateSlow(size, rounded);
    }

    // Whether a block came from an arena.
    static bool owns(const void* block) noexcept {
        const uintptr_t base = rangeBase_.load(std::memory_order_relaxed);
        return reinterpret_cast<uintptr_t>(block) - base < kRangeBytes;
    }
    // Frees a block that owns() accepts (size as asked of allocate()).
    static void freeBlock(const void* block, size_t size) noexcept {
        markFreed(block, size);
        freeBlocks(chunkOf(block), 1);
    }
    // The same in two steps, for freeing many blocks at once: markFreed for each
    // block, then freeBlocks once per chunk with the number of its blocks freed.
#ifdef KW_ARENA_POISONS
    static void markFreed(const void* block, size_t size) noexcept;
#else
    static void markFreed(const void*, size_t) noexcept {}
#endif
    static const void* chunkOf(const void* block) noexcept {
        return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kArenaChunkBytes - 1));
    }
    static void freeBlocks(const void* chunk, uint32_t count) noexcept;
    // Bytes of chunks in use in the process (what arenas charge to the budget).
    static size_t bytesHeld() noexcept;

    static constexpr size_t kRangeBytes = size_t(16) << 30;

private:
    // From a new chunk when the current one is full (and every block under the
    // address sanitizer, which marks each block addressable).
    void* allocateSlow(size_t size, size_t rounded) noexcept;
    void closeChunk() noexcept;
    static inline std::atomic<uintptr_t> rangeBase_{uintptr_t(0) - kRangeBytes};  // owns() nothing until reserved

    ObjectArena* outer_;
    char* chunk_ = nullptr;
    size_t used_ = 0;
    uint32_t blocks_ = 0;  // blocks handed out from chunk_
};

// The innermost arena of this thread, or nullptr (kept with the block caches).
ObjectArena*& threadArena() noexcept;

}  // namespace kw::values
