/*
 * Moves a text into a heap buffer at least twice as large, after checking the new size against the
 * memory budget.
 */
#include "kw/values/text_builder.hpp"

#include <algorithm>

#include "kw/values/memory_budget.hpp"

namespace kw::values {

void growStackText(char16_t*& data, size_t size, size_t& capacity, std::unique_ptr<char16_t[]>& heap, size_t more) {
    const size_t bigger = std::max(capacity * 2, size + more);
    checkMemory(bigger * sizeof(char16_t));
    auto fresh = std::make_unique<char16_t[]>(bigger);
    std::memcpy(fresh.get(), data, size * sizeof(char16_t));
    // This frees any earlier heap buffer, so the copy out of data must come first.
    heap = std::move(fresh);
    data = heap.get();
    capacity = bigger;
}

}  // namespace kw::values
