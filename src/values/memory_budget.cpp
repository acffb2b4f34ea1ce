// The memory budget: the thread's active budget and the rules of charging it.
#include "kw/values/memory_budget.hpp"

#include <algorithm>

#include "kw/values/error.hpp"

namespace kw::values {

namespace detail {

// While a budget is active on this thread, the running total lives here and the budget's own
// charged_ is out of date until MemoryBudgetUse writes it back.
constinit thread_local MemoryCounter tMemory{0, kNoLimit, nullptr};

void refuseMemory() { throw KwError(kErrScript, std::u16string(kMsgMemoryBudget)); }

}  // namespace detail

namespace {
int64_t counterLimit(uint64_t limit) noexcept {
    // Zero means no limit, and larger values are capped so that the signed arithmetic on limits
    // holds.
    return limit == 0 || limit > uint64_t(detail::kNoLimit) ? detail::kNoLimit : int64_t(limit);
}
}  // namespace

void MemoryBudget::setLimit(uint64_t limit) noexcept {
    limit_ = limit;
    if (activeHere()) detail::tMemory.limit = counterLimit(limit);
}

uint64_t MemoryBudget::charged() const noexcept { return uint64_t(activeHere() ? detail::tMemory.charged : charged_); }

void MemoryBudget::charge(uint64_t bytes) {
    if (activeHere()) return chargeMemory(bytes);
    // The room is negative once the limit is lowered below what is already charged; it is tested
    // first because the unsigned cast would turn it into a huge number.
    const int64_t room = counterLimit(limit_) - charged_;
    if (room < 0 || bytes > uint64_t(room)) detail::refuseMemory();
    charged_ += int64_t(bytes);
}

void MemoryBudget::credit(uint64_t bytes) noexcept {
    if (activeHere()) return creditMemory(bytes);
    charged_ = bytes < uint64_t(charged_) ? charged_ - int64_t(bytes) : 0;
}

MemoryBudgetUse::MemoryBudgetUse(MemoryBudget& budget) noexcept : previous_(detail::tMemory.active) {
    detail::MemoryCounter& m = detail::tMemory;
    // The outer budget's total is parked in its object before the counter is overwritten; the
    // destructor loads it back from there.
    if (previous_) previous_->charged_ = m.charged;
    m = {budget.charged_, counterLimit(budget.limit_), &budget};
}

MemoryBudgetUse::~MemoryBudgetUse() {
    detail::MemoryCounter& m = detail::tMemory;
    m.active->charged_ = std::max<int64_t>(m.charged, 0);
    // The limit is derived again, so a setLimit made on the outer budget while it was inactive
    // takes effect now.
    if (previous_) m = {previous_->charged_, counterLimit(previous_->limit_), previous_};
    else m = {0, detail::kNoLimit, nullptr};
}

bool isBudgetError(const std::exception& e) noexcept {
    const auto* k = dynamic_cast<const KwError*>(&e);
    return k && k->className() == kErrScript && k->message() == kMsgMemoryBudget;
}

void growCharged(std::u16string& text, size_t need) {
    const size_t capacity = std::max(need, 2 * text.capacity());
    const uint64_t before = heapBytes(text), grown = textBytes(capacity);
    // Old and new storage exist together during reserve, so the new size is charged in full before
    // the old one is credited.
    chargeMemory(grown);
    try {
        text.reserve(capacity);
    } catch (...) {
        creditMemory(grown);
        throw;
    }
    creditMemory(before);
    const uint64_t after = heapBytes(text);
    // reserve may allocate more than was asked; the text has already grown, so the excess is only
    // counted.
    if (after > grown) countMemory(after - grown);
    else creditMemory(grown - after);
}

}  // namespace kw::values
