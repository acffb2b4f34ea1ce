// TextBuilder: one text built piece by piece in a buffer on the stack, moving to
// the heap only when it outgrows kInline characters; take() makes the Text value
// (the inline form: one block, no separate buffer). For results that functions
// build from parts, where a std::u16string would allocate on every call.
// StackText<N> is the buffer itself, for other builders of short texts.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::values {

// Growth of a StackText buffer: room for `more` further characters (at least twice
// the capacity), the characters kept; refused with the budget's error when the new
// buffer would pass the run's memory budget (checked as a text's buffer is: the
// text is charged once it is made).
void growStackText(char16_t*& data, size_t size, size_t& capacity, std::unique_ptr<char16_t[]>& heap, size_t more);

// Characters in a buffer of N on the stack while they fit, on the heap beyond.
template <size_t N>
class StackText {
public:
    static constexpr size_t kInline = N;

    StackText() = default;
    StackText(const StackText&) = delete;
    StackText& operator=(const StackText&) = delete;

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::u16string_view view() const noexcept { return {data_, size_}; }

protected:
    // Room for `more` characters after the current ones.
    [[gnu::always_inline]] void reserveMore(size_t more) {
        if (more > capacity_ - size_) [[unlikely]]
            growStackText(data_, size_, capacity_, heap_, more);
    }

    char16_t local_[N];
    char16_t* data_ = local_;
    size_t size_ = 0;
    size_t capacity_ = N;
    std::unique_ptr<char16_t[]> heap_;
};

class TextBuilder : public StackText<120> {
public:
    void push_back(char16_t c) {
        reserveMore(1);
        data_[size_++] = c;
    }
    void append(std::u16string_view s) {
        reserveMore(s.size());
        std::memcpy(data_ + size_, s.data(), s.size() * sizeof(char16_t));
        size_ += s.size();
    }
    // Puts c in front of what was built so far.
    void prepend(char16_t c) {
        push_back(c);
        std::memmove(data_ + 1, data_, (size_ - 1) * sizeof(char16_t));
        data_[0] = c;
    }
    // The text built, as a Text value of its own.
    Value take() const { return Value::TextCopy(view()); }
};

}  // namespace kw::values
