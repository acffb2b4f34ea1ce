// Releasing heap objects without recursion: an object whose count reaches zero
// hands its children to a worklist; each child that loses its last reference
// joins the list. Deep structures (a million nested arrays) are freed in a loop.
#include "kw/values/object.hpp"

namespace kw::values {

void Object::dropChild(const Object* child, std::vector<const Object*>& dead) noexcept {
    if (child && child->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) dead.push_back(child);
}

void Object::release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    thread_local std::vector<const Object*>* active = nullptr;
    if (active) {  // already draining on this thread: queue it
        active->push_back(this);
        return;
    }
    std::vector<const Object*> dead;
    active = &dead;
    dead.push_back(this);
    while (!dead.empty()) {
        const Object* o = dead.back();
        dead.pop_back();
        const_cast<Object*>(o)->detachChildren(dead);
        delete o;  // the last reference is gone: this object owns itself no more
    }
    active = nullptr;
}

}  // namespace kw::values
