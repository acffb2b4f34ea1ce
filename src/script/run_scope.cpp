/*
 * Carries the stop signals and the owned resources of a run. Cancelling sets a flag, runs the
 * registered hooks and wakes sleepers; one mutex orders this against adding and removing hooks and
 * against sleeping, while the deadline is an atomic changed without it. Running code notices a
 * cancel through check or the result of sleepFor.
 */
#include "kw/script/run_scope.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "run_context.hpp"
#include "script_errors.hpp"

namespace kw::script {

RunScope::~RunScope() { releaseAll(); }

// ---- cancel and deadline ---------------------------------------------------------

void RunScope::cancel() {
    std::lock_guard lock(mutex_);
    // A second cancel stops here, so the hooks run once. Setting the flag under the mutex keeps a
    // sleeper from testing it just before and then missing the wake-up.
    if (cancelled_.exchange(true)) return;
    // The hooks run under the lock, so a handler that drops its registration waits
    // until a hook that is running has finished. A hook must not call back into
    // the scope.
    for (const Hook& h : hooks_) h.fn();
    wake_.notify_all();
}

void RunScope::setDeadline(int64_t monotonicMs) noexcept {
    if (monotonicMs <= 0) return;
    int64_t old = deadline_.load(std::memory_order_relaxed);
    // The deadline only moves earlier: with 500 set, 800 changes nothing and 300 replaces it. A
    // failed exchange reloads old, so the test is repeated against the newer value.
    while ((old == 0 || monotonicMs < old) &&
           !deadline_.compare_exchange_weak(old, monotonicMs, std::memory_order_relaxed)) {
    }
}

int64_t RunScope::remainingMs() const noexcept {
    int64_t d = deadline();
    if (d == 0) return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(0, d - tickMs());
}

void RunScope::check() const {
    if (cancelled()) raiseScript(std::u16string(kMsgCancelled));
}

bool RunScope::sleepFor(int64_t ms) {
    if (ms <= 0) return true;
    int64_t left = remainingMs();
    // With 200 ms left, a sleep of 500 waits 200 and returns false even though nobody cancelled.
    bool cutByDeadline = left < ms;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, left));
    std::unique_lock lock(mutex_);
    bool woken = wake_.wait_until(lock, until, [this] { return cancelled(); });
    return !woken && !cutByDeadline;
}

RunScope::CancelHook RunScope::onCancel(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    // Tested under the lock, so a concurrent cancel either finds the hook in the list or is seen
    // here, where the hook runs at once and needs no registration.
    if (cancelled()) {
        hook();
        return {};
    }
    uint64_t id = nextHookId_++;
    hooks_.push_back({id, std::move(hook)});
    return CancelHook(this, id);
}

void RunScope::removeHook(uint64_t id) noexcept {
    std::lock_guard lock(mutex_);
    std::erase_if(hooks_, [id](const Hook& h) { return h.id == id; });
}

RunScope::CancelHook& RunScope::CancelHook::operator=(CancelHook&& o) noexcept {
    if (this != &o) {
        if (scope_) scope_->removeHook(id_);
        scope_ = o.scope_;
        id_ = o.id_;
        // Emptying the source keeps its destructor from removing the hook that now belongs to this
        // handle.
        o.scope_ = nullptr;
    }
    return *this;
}

RunScope::CancelHook::~CancelHook() {
    if (scope_) scope_->removeHook(id_);
}

// ---- resources -------------------------------------------------------------------

void RunScope::release(RunResource* resource) noexcept {
    auto it = std::find_if(resources_.begin(), resources_.end(),
                           [resource](const std::unique_ptr<RunResource>& r) { return r.get() == resource; });
    if (it == resources_.end()) return;
    std::unique_ptr<RunResource> gone = std::move(*it);
    resources_.erase(it);
}

void RunScope::releaseAll() noexcept {
    while (!resources_.empty()) {
        // Taken off the list before it is destroyed, so the list never holds a resource whose
        // destructor is running.
        std::unique_ptr<RunResource> last = std::move(resources_.back());
        resources_.pop_back();
    }
}

}  // namespace kw::script
