#include "kw/values/text_builder.hpp"

#include <algorithm>

#include "kw/values/memory_budget.hpp"

namespace kw::values {

void TextBuilder::grow(size_t more) {
    const size_t capacity = std::max(capacity_ * 2, size_ + more);
    checkMemory(capacity * sizeof(char16_t));
    auto heap = std::make_unique<char16_t[]>(capacity);
    std::memcpy(heap.get(), data_, size_ * sizeof(char16_t));
    heap_ = std::move(heap);
    data_ = heap_.get();
    capacity_ = capacity;
}

}  // namespace kw::values
