// What one run of a script shares with every built-in function it calls: a cancel
// flag and a deadline, a memory budget, and the resources the run holds.
//
// A run is one page (with every script it includes), one task run or one
// command-line run. The host that starts the run owns its RunScope and hands it to
// TKwScriptEngine::ExecuteToText; an engine given none makes its own. The engine
// checks the scope where it counts loops and calls (check()); handlers reach it
// through their call (Call::run()).
//
// Threads: cancel() may be called from any thread (a stop sequence, a watchdog);
// everything else belongs to the thread that runs the script.
//
// Resources: a handler that keeps something beyond its own call (a statement, an
// open file, a transfer) hands it to hold(); it is destroyed when the run ends —
// also when the run ends by an error, a limit or a cancel — in the reverse order of
// holding, unless the handler releases it earlier.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kw/values/memory_budget.hpp"

namespace kw::script {

// The designed-style texts of a cancelled run and of a run past its memory budget
// (raised in the engine's error form, like the other run limits).
inline constexpr std::u16string_view kMsgCancelled = u"Script Execution cancelled.";
inline constexpr std::u16string_view kMsgMemoryBudget = kw::values::kMsgMemoryBudget;

// Something a run holds until it ends.
class RunResource {
public:
    virtual ~RunResource() = default;
};

class RunScope {
public:
    RunScope() = default;
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    // Releases every resource still held.
    ~RunScope();

    // ---- cancel and deadline -----------------------------------------------------
    // Asks the run to end: sets the flag, wakes sleepFor() and runs every cancel hook
    // once (on the calling thread). Any thread; later calls do nothing.
    void cancel();
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
    // The monotonic time (ms, as TKwScriptEngine's clock) by which the run must end;
    // 0 = none. Setting keeps the earlier of the old and the new deadline.
    void setDeadline(int64_t monotonicMs) noexcept;
    int64_t deadline() const noexcept { return deadline_.load(std::memory_order_relaxed); }
    // Milliseconds left before the deadline (INT64_MAX without one, 0 once passed).
    int64_t remainingMs() const noexcept;
    // Raises the cancel error (kMsgCancelled, in the engine's error form) when the run
    // was cancelled. The engine calls it where it counts loops and calls; blocking
    // handlers call it after a wait cut short.
    void check() const;
    // Waits up to `ms`, or less when the run is cancelled or its deadline comes first.
    // True when the whole time passed.
    bool sleepFor(int64_t ms);

    // A hook that stays registered while the registration lives. A handler that blocks
    // in a library (a database statement, a transfer) registers how to interrupt it;
    // the hook runs on the cancelling thread, at once if the run is already cancelled.
    class CancelHook {
    public:
        CancelHook() = default;
        CancelHook(CancelHook&& o) noexcept : scope_(o.scope_), id_(o.id_) { o.scope_ = nullptr; }
        CancelHook& operator=(CancelHook&& o) noexcept;
        ~CancelHook();

    private:
        friend class RunScope;
        CancelHook(RunScope* scope, uint64_t id) : scope_(scope), id_(id) {}
        RunScope* scope_ = nullptr;
        uint64_t id_ = 0;
    };
    [[nodiscard]] CancelHook onCancel(std::function<void()> hook);

    // ---- memory budget -------------------------------------------------------------
    // The bytes a run may hold; 0 = no budget (the default). The hosts set it from
    // [Srv] MaxScriptMemory. While the run executes, the engine makes this budget
    // the thread's active one, so the values the run makes are charged to it
    // (kw/values/memory_budget.hpp: what counts, and who is credited).
    void setMemoryBudget(uint64_t bytes) noexcept { memory_.setLimit(bytes); }
    uint64_t memoryBudget() const noexcept { return memory_.limit(); }
    // Adds `bytes` to what the run holds; raises kMsgMemoryBudget (engine error form)
    // and charges nothing when that would pass the budget.
    void charge(uint64_t bytes) { memory_.charge(bytes); }
    // Gives back bytes charged earlier.
    void credit(uint64_t bytes) noexcept { memory_.credit(bytes); }
    uint64_t charged() const noexcept { return memory_.charged(); }
    kw::values::MemoryBudget& memory() noexcept { return memory_; }

    // ---- resources -----------------------------------------------------------------
    // Keeps `resource` until the run ends or release() is called; returns it.
    template <class T>
    T* hold(std::unique_ptr<T> resource) {
        T* raw = resource.get();
        resources_.push_back(std::move(resource));
        return raw;
    }
    // Destroys a held resource now (no effect when it is not held).
    void release(RunResource* resource) noexcept;
    // Destroys every held resource, the last held first.
    void releaseAll() noexcept;
    size_t heldCount() const noexcept { return resources_.size(); }

private:
    void removeHook(uint64_t id) noexcept;

    std::atomic<bool> cancelled_{false};
    std::atomic<int64_t> deadline_{0};
    kw::values::MemoryBudget memory_;
    std::vector<std::unique_ptr<RunResource>> resources_;

    std::mutex mutex_;  // guards the hooks and the sleepers' wake-up
    std::condition_variable wake_;
    struct Hook {
        uint64_t id;
        std::function<void()> fn;
    };
    std::vector<Hook> hooks_;
    uint64_t nextHookId_ = 1;
};

}  // namespace kw::script
