// ObjectArena: bump allocation of heap objects for one burst of building (a
// JSON read), from chunks of kArenaChunkBytes aligned to their size. Objects
// made here are ordinary reference-counted objects: they outlive the arena, may
// be shared and released on any thread, and each release only counts down its
// chunk; a chunk is given back when its last object is gone. So one surviving
// value pins at most its chunk's bytes (a subtree, the chunks it spans). Chunks
// in use are charged to the memory budget while they live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "kw/values/object.hpp"

namespace kw::values {

inline constexpr size_t kArenaChunkBytes = 64 << 10;
// Larger blocks do not come from an arena (they would waste the rest of a chunk).
inline constexpr size_t kMaxArenaBlock = 4 << 10;

class ObjectArena {
public:
    ObjectArena() noexcept = default;
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;
    ~ObjectArena() { closeChunk(); }

    // Room for one object of `size` bytes (at most kMaxArenaBlock), 16-byte
    // aligned. The object built there must be handed to adopt(), or the room
    // to giveBack() when building failed.
    void* allocate(size_t size);
    static void giveBack(void* room) noexcept { freeBlock(room); }
    // Marks an object built in room from allocate() as the arena's.
    static void adopt(Object* o) noexcept { o->inArena_ = true; }

    template <class T, class... A>
    Ref<T> make(A&&... a) {
        void* room = allocate(sizeof(T));
        T* o;
        try {
            o = ::new (room) T(std::forward<A>(a)...);
        } catch (...) {
            giveBack(room);
            throw;
        }
        adopt(o);
        return Ref<T>(o);
    }

    // Counts down the chunk of a block from allocate(); the chunk goes when it
    // holds no block and no arena is filling it.
    static void freeBlock(const void* block) noexcept;
    // Bytes of chunks alive in the process (the budget's view of arenas).
    static size_t bytesHeld() noexcept;

private:
    void closeChunk() noexcept;
    char* chunk_ = nullptr;
    size_t used_ = 0;
    uint32_t blocks_ = 0;  // blocks handed out from chunk_
};

}  // namespace kw::values
