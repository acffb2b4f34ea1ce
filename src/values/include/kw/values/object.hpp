// Reference-counted heap objects behind values: texts, bytes, streams,
// exceptions and the four containers. Counts are atomic because compiled
// scripts are shared across worker threads and session variables move between
// threads. Releasing the last reference frees the object and, iteratively, every
// child whose count drops to zero (no recursion, whatever the depth).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "kw/values/kinds.hpp"

namespace kw::values {

class Object;
template <class T>
class Ref;

class Object {
public:
    explicit Object(Kind kind) noexcept : kind_(kind) {}
    Object(const Object& other) noexcept : kind_(other.kind_) {}  // a copy starts unshared
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    // Objects come from per-thread caches of fixed-size blocks (values are
    // created and freed in great numbers); a block freed on another thread
    // joins that thread's cache.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;

    Kind kind() const noexcept { return kind_; }
    // Number of values/handles sharing this object.
    uint32_t useCount() const noexcept { return refs_.load(std::memory_order_acquire); }
    bool shared() const noexcept { return useCount() > 1; }

    // A new object of the same kind whose children are shared with this one
    // (one level; copy-on-write does the rest).
    virtual Ref<Object> clone() const = 0;

    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The first reference to a new object, which no other thread can see yet: a
    // plain store, not an atomic read-modify-write (a locked instruction).
    void retainFirst() const noexcept { refs_.store(1, std::memory_order_relaxed); }
    // Drops one reference; frees this object and every child that loses its last
    // reference, without recursion.
    void release() const noexcept;

protected:
    // Called once the count reached zero, before deletion: hand every child
    // object to `dead` (detaching it from this object without releasing it).
    virtual void detachChildren(std::vector<const Object*>& dead) noexcept {}
    // Helper for detachChildren: drops one reference of a child; pushes it when
    // that was the last one.
    static void dropChild(const Object* child, std::vector<const Object*>& dead) noexcept;
    void setKind(Kind k) noexcept { kind_ = k; }

private:
    // Frees an object whose last reference is gone.
    static void destroy(const Object* o) noexcept;

    mutable std::atomic<uint32_t> refs_{0};
    Kind kind_;
};

// Intrusive shared pointer to an Object subclass. A Ref is a plain shared
// handle: writes through it are seen by every value sharing the object. Values
// give copy-on-write access (Value::mutRecord() and the like); build a container
// through a Ref, then hand it to a value and write through the value afterwards.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    explicit Ref(T* p) noexcept : p_(p) {
        if (p_) p_->retain();
    }
    Ref(const Ref& o) noexcept : p_(o.p_) {
        if (p_) p_->retain();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    Ref(const Ref<U>& o) noexcept : p_(o.get()) {
        if (p_) p_->retain();
    }
    template <class U>
    Ref(Ref<U>&& o) noexcept : p_(o.detach()) {}
    ~Ref() {
        if (p_) p_->release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives up ownership without releasing.
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    // Adopts a pointer whose reference the caller already counted.
    static Ref adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Takes the first reference to an object just made (not yet counted, not
    // yet seen by another thread).
    static Ref adoptNew(T* p) noexcept {
        p->retainFirst();
        return adopt(p);
    }

private:
    T* p_ = nullptr;
};

// Blocks of the per-thread caches (sizes up to kMaxCachedBlock bytes come from
// the cache, larger ones from the global heap). freeBlock needs the size given
// to allocateBlock.
inline constexpr size_t kMaxCachedBlock = 512;
void* allocateBlock(size_t size);
void freeBlock(void* p, size_t size) noexcept;

// Allocator over the block caches, for the element storage of containers.
template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() noexcept = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocateBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freeBlock(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T, class... A>
Ref<T> makeRef(A&&... a) {
    return Ref<T>::adoptNew(new T(std::forward<A>(a)...));  // owned by the Ref from here on
}

}  // namespace kw::values
