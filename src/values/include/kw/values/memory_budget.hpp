// The memory budget of a script run, as the value model keeps it.
//
// A MemoryBudget is a limit and the bytes a run holds against it. While a run
// executes on a thread, its budget is that thread's active budget: the engine makes
// a MemoryBudgetUse for the length of the run (an included script's run makes its
// own, over the same budget) and the one before comes back after it.
//
// What counts: the value model charges the memory it makes on the thread of the
// active budget and credits the memory it frees there — value blocks (every object,
// the storage of records, arrays and dataset rows), the buffers of long texts and
// byte strings; other layers charge their own big buffers through the hooks below.
//
// Ownership: a charge goes to the budget active on the thread that makes the
// memory, a credit to the one active on the thread that frees it (none: nothing).
// A budget's figure never drops below 0. So a value that outlives its run (a session
// variable, a cached script) is charged to that run while it lasts and to nobody
// after it; a later run that frees it is credited at most down to 0, and what a run
// holds against its budget is never less than what it has added to the process.
//
// The hooks, for code that makes big memory (this API is kept small and stable):
//   chargeMemory(n)  before allocating n bytes: raises budgetError() and charges
//                    nothing when n would pass the active budget; else charges n.
//   creditMemory(n)  after freeing n bytes charged before (on this thread).
//   countMemory(n)   charges n without refusing, where no error may be raised
//                    (allocators); a budget so passed fails its next checkMemory().
//   checkMemory(n)   raises budgetError() when n more bytes would pass the active
//                    budget, charging nothing: for a buffer charged once it is made
//                    (a text value). checkMemory() raises once the budget is passed
//                    (the engine checks every 256 nodes, with its clock).
// Without an active budget each hook is a few instructions and refuses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "kw/values/error.hpp"

namespace kw::values {

// The designed text of a run past its memory budget, raised as KwError with the
// engine's class name kErrScript (the other run limits' form).
inline constexpr std::u16string_view kMsgMemoryBudget = u"Maximum script memory exceeded.";

class MemoryBudget;

namespace detail {
// The active budget of this thread, its figure kept here while it is active.
struct MemoryCounter {
    int64_t charged;  // bytes held (0 or more)
    int64_t limit;    // the active budget's limit; kNoLimit without one
    MemoryBudget* active;
};
inline constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
extern constinit thread_local MemoryCounter tMemory;
[[noreturn]] void refuseMemory();
}  // namespace detail

class MemoryBudget {
public:
    // limit 0: no budget (charges are kept, none is refused).
    explicit MemoryBudget(uint64_t limit = 0) noexcept : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t limit() const noexcept { return limit_; }
    void setLimit(uint64_t limit) noexcept;
    // The bytes held, also while the budget is active on this thread.
    uint64_t charged() const noexcept;
    // The hooks' rules, for this budget whether or not it is active here.
    void charge(uint64_t bytes);
    void credit(uint64_t bytes) noexcept;

private:
    friend class MemoryBudgetUse;
    bool activeHere() const noexcept { return detail::tMemory.active == this; }
    uint64_t limit_;
    int64_t charged_ = 0;  // while active on a thread, the figure is in detail::tMemory
};

// Makes `budget` this thread's active budget until it goes; then the budget active
// before (if any) is active again.
class MemoryBudgetUse {
public:
    explicit MemoryBudgetUse(MemoryBudget& budget) noexcept;
    ~MemoryBudgetUse();
    MemoryBudgetUse(const MemoryBudgetUse&) = delete;
    MemoryBudgetUse& operator=(const MemoryBudgetUse&) = delete;

private:
    MemoryBudget* previous_;
};

// The error of a run past its budget (KwError "EKwScript", kMsgMemoryBudget).
[[noreturn]] inline void budgetError() { detail::refuseMemory(); }
// True for that error.
bool isBudgetError(const std::exception& e) noexcept;

inline void checkMemory(uint64_t bytes = 0) {
    const detail::MemoryCounter& m = detail::tMemory;
    const int64_t room = m.limit - m.charged;
    if (room < 0 || bytes > uint64_t(room)) detail::refuseMemory();
}

inline void chargeMemory(uint64_t bytes) {
    checkMemory(bytes);
    detail::tMemory.charged += int64_t(bytes);
}

inline void creditMemory(uint64_t bytes) noexcept {
    detail::MemoryCounter& m = detail::tMemory;
    m.charged = bytes < uint64_t(m.charged) ? m.charged - int64_t(bytes) : 0;
}

inline void countMemory(uint64_t bytes) noexcept { detail::tMemory.charged += int64_t(bytes); }

inline bool memoryExceeded() noexcept {
    const detail::MemoryCounter& m = detail::tMemory;
    return m.charged > m.limit;
}

// The bytes of a text buffer of n characters.
inline uint64_t textBytes(size_t chars) noexcept { return (uint64_t(chars) + 1) * sizeof(char16_t); }
// The heap bytes behind a string of this capacity (0 while it fits in the string
// itself), and behind a string.
template <class Char>
inline uint64_t bufferBytes(size_t capacity) noexcept {
    constexpr size_t kInline = 15 / sizeof(Char);
    return capacity > kInline ? uint64_t(capacity + 1) * sizeof(Char) : 0;
}
template <class Char>
inline uint64_t heapBytes(const std::basic_string<Char>& s) noexcept {
    return bufferBytes<Char>(s.capacity());
}

// Grows text's buffer to hold `need` characters (at least doubling), charging the
// growth before it is made.
void growCharged(std::u16string& text, size_t need);

// Appends `add` to `text`, charging the growth of its buffer before it is made.
inline void appendCharged(std::u16string& text, std::u16string_view add) {
    if (text.size() + add.size() > text.capacity()) [[unlikely]]
        growCharged(text, text.size() + add.size());
    text.append(add);
}

}  // namespace kw::values
