// TextBuilder: one text built piece by piece in a buffer on the stack, moving to
// the heap only when it outgrows kInline characters; take() makes the Text value
// (the inline form: one block, no separate buffer). For results that functions
// build from parts, where a std::u16string would allocate on every call.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::values {

class TextBuilder {
public:
    static constexpr size_t kInline = 120;

    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    void push_back(char16_t c) {
        if (size_ == capacity_) [[unlikely]]
            grow(1);
        data_[size_++] = c;
    }
    void append(std::u16string_view s) {
        if (s.size() > capacity_ - size_) [[unlikely]]
            grow(s.size());
        std::memcpy(data_ + size_, s.data(), s.size() * sizeof(char16_t));
        size_ += s.size();
    }
    // Puts c in front of what was built so far.
    void prepend(char16_t c) {
        push_back(c);
        std::memmove(data_ + 1, data_, (size_ - 1) * sizeof(char16_t));
        data_[0] = c;
    }
    size_t size() const noexcept { return size_; }
    std::u16string_view view() const noexcept { return {data_, size_}; }
    // The text built, as a Text value of its own.
    Value take() const { return Value::TextCopy(view()); }

private:
    // Room for `more` further characters (at least twice the capacity); refused
    // with the budget's error when the new buffer would pass the run's memory
    // budget (checked as a text's buffer is: the text is charged once it is made).
    void grow(size_t more);

    char16_t local_[kInline];
    char16_t* data_ = local_;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    std::unique_ptr<char16_t[]> heap_;
};

}  // namespace kw::values
