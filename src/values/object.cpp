// Object lifetime: releasing without recursion, and per-thread block caches.
//
// Releasing: an object whose count reaches zero hands its children to a
// worklist; each child that loses its last reference joins the list. Deep
// structures (a million nested arrays) are freed in a loop.
//
// Blocks: objects, and the element storage of records, arrays and dataset rows,
// are allocated in 16-byte size classes up to kMaxCachedBlock from a per-thread
// cache of at most kKeptBytesPerThread (values are created and freed in great
// numbers; the global heap's own caches are much smaller). Every block is a separate
// ::operator new allocation, so a block freed on another thread simply joins
// that thread's cache. The per-thread state is trivially destructible, so it can
// still be used (falling back to the global heap) while statics are destroyed
// after the thread's cleanup ran.
//
// Memory budget: every block counts against the budget active on the thread
// (memory_budget.hpp). A small block is counted without refusal (the engine refuses
// at its next check); a large one, the storage of a big container, is charged
// before it is allocated, so a container that would pass the budget is refused.
// Blocks from an object arena are charged with their chunk (object_arena.cpp).
#include "kw/values/object.hpp"

#include "kw/values/memory_budget.hpp"
#include "kw/values/object_arena.hpp"
#include "kw/values/value.hpp"

namespace kw::values {

namespace {
constexpr size_t kStep = 16, kClasses = kMaxCachedBlock / kStep;
// A thread keeps at most this many bytes of free blocks, all classes together.
constexpr size_t kKeptBytesPerThread = 8 << 20;
constexpr size_t kKeptQueueCapacity = 1 << 16;

struct FreeNode {
    FreeNode* next;
};

struct ThreadState {
    FreeNode* heads[kClasses];
    size_t keptBytes;
    std::vector<const Object*>* dead;  // release worklist, created on first use
    ObjectArena* arena;                // blocks come from it while set
    // While draining: arena blocks freed but not yet counted down, all of one chunk.
    const void* freedChunk;
    uint32_t freedCount;
    bool draining;
    bool finished;  // thread cleanup ran: use the global heap only
};
thread_local ThreadState tState{};  // zero-initialised, no destructor

struct ThreadCleanup {
    ~ThreadCleanup() {
        ThreadState& s = tState;
        s.finished = true;
        for (size_t c = 0; c < kClasses; ++c)
            while (FreeNode* n = s.heads[c]) {
                s.heads[c] = n->next;
                ::operator delete(n);
            }
        delete s.dead;
        s.dead = nullptr;
    }
};
thread_local ThreadCleanup tCleanup;

inline size_t sizeClass(size_t size) { return (size + kStep - 1) / kStep - 1; }

// Drops one reference; true when it was the last. A count of 1 seen by the
// holder of that reference cannot change under it (nobody else can add one), so
// the atomic read-modify-write is skipped then.
inline bool dropLast(std::atomic<uint32_t>& refs) noexcept {
    if (refs.load(std::memory_order_acquire) == 1) return true;
    return refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// A block above the cached sizes (a big container's storage): charged before it is
// allocated, so one that would pass the budget is refused.
[[gnu::noinline]] void* allocateLarge(size_t size) {
    chargeMemory(size);
    try {
        return ::operator new(size);
    } catch (...) {
        creditMemory(size);
        throw;
    }
}
}  // namespace

ObjectArena*& threadArena() noexcept { return tState.arena; }

void* allocateBlock(size_t size) {
    size_t cls = sizeClass(size);
    ThreadState& s = tState;
    // Arena blocks are charged with their chunk.
    if (s.arena && size <= kMaxArenaBlock) [[unlikely]]
        if (void* p = s.arena->allocate(size)) return p;
    if (cls >= kClasses) [[unlikely]]
        return allocateLarge(size);
    countMemory((cls + 1) * kStep);
    if (s.finished || !s.heads[cls]) {
        (void)&tCleanup;  // make sure this thread's cleanup is registered
        return ::operator new((cls + 1) * kStep);
    }
    FreeNode* n = s.heads[cls];
    s.heads[cls] = n->next;
    s.keptBytes -= (cls + 1) * kStep;
    return n;
}

// Counts down the chunk of the arena blocks freed so far in a drain.
inline void flushFreed(ThreadState& s) noexcept {
    if (s.freedCount == 0) return;
    ObjectArena::freeBlocks(s.freedChunk, s.freedCount);
    s.freedCount = 0;
}

void freeBlock(void* p, size_t size) noexcept {
    ThreadState& s = tState;
    if (ObjectArena::owns(p)) [[unlikely]] {
        if (!s.draining) {
            ObjectArena::freeBlock(p, size);
            return;
        }
        // A tree being freed gives back its blocks in runs of one chunk: one
        // count-down per run.
        ObjectArena::markFreed(p, size);
        const void* chunk = ObjectArena::chunkOf(p);
        if (chunk != s.freedChunk) {
            flushFreed(s);
            s.freedChunk = chunk;
        }
        ++s.freedCount;
        return;
    }
    size_t cls = sizeClass(size);
    creditMemory(cls < kClasses ? (cls + 1) * kStep : size);
    if (cls >= kClasses || s.finished || s.keptBytes + (cls + 1) * kStep > kKeptBytesPerThread) {
        ::operator delete(p);
        return;
    }
    if (s.keptBytes == 0) (void)&tCleanup;  // the cache may start on a thread that never allocated
    auto* n = static_cast<FreeNode*>(p);
    n->next = s.heads[cls];
    s.heads[cls] = n;
    s.keptBytes += (cls + 1) * kStep;
}

// Texts and bytes own no values: they are freed at once instead of queued.
static inline bool ownsNoValues(Kind k) noexcept {
    return isTextKind(k) || k == kw_Variable || k == kw_ByteArray || k == kw_ByteStream;
}

void* Object::operator new(size_t size) { return allocateBlock(size); }
void Object::operator delete(void* p, size_t size) noexcept { freeBlock(p, size); }

void Object::destroy(const Object* o) noexcept {
    if (isTextKind(o->kind()) || o->kind() == kw_Variable) {
        // An inline text is shorter than its class: freed by its block's real size.
        const auto* t = static_cast<const TextObject*>(o);
        const size_t size = t->blockSize();
        t->~TextObject();
        freeBlock(const_cast<TextObject*>(t), size);
        return;
    }
    delete o;
}

void Object::dropChild(const Object* child, std::vector<const Object*>& dead) noexcept {
    if (!child || !dropLast(child->refs_)) return;
    if (ownsNoValues(child->kind())) destroy(child);
    else dead.push_back(child);
}

void Object::release() const noexcept {
    if (!dropLast(refs_)) return;
    if (ownsNoValues(kind())) {
        destroy(this);
        return;
    }
    ThreadState& s = tState;
    if (s.draining) {  // already freeing on this thread: queue it
        s.dead->push_back(this);
        return;
    }
    std::vector<const Object*> local;
    std::vector<const Object*>* dead = &local;
    if (!s.finished) {
        if (!s.dead) {
            (void)&tCleanup;                            // a thread that only frees values needs its cleanup too
            s.dead = new std::vector<const Object*>();  // freed by ThreadCleanup
        }
        dead = s.dead;
    }
    s.draining = true;
    std::vector<const Object*>* saved = s.dead;
    s.dead = dead;
    dead->push_back(this);
    while (!dead->empty()) {
        const Object* o = dead->back();
        dead->pop_back();
        const_cast<Object*>(o)->detachChildren(*dead);
        destroy(o);  // the last reference is gone: this object owns itself no more
    }
    flushFreed(s);
    if (dead->capacity() > kKeptQueueCapacity) std::vector<const Object*>().swap(*dead);
    s.dead = saved;
    s.draining = false;
}

}  // namespace kw::values
