// The text of a property path while the executor builds it ("name.index.name..."):
// kept in a buffer of its own while short, so building a usual path allocates
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "kw/values/utf.hpp"

namespace kw::script {

class PathBuffer {
public:
    PathBuffer() noexcept = default;
    PathBuffer(const PathBuffer&) = delete;
    PathBuffer& operator=(const PathBuffer&) = delete;

    std::u16string_view view() const noexcept { return {data_, size_}; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void append(std::u16string_view s) {
        if (size_ + s.size() > capacity_) [[unlikely]]
            grow(size_ + s.size());
        std::memcpy(data_ + size_, s.data(), s.size() * sizeof(char16_t));
        size_ += s.size();
    }
    void append(char16_t c) {
        if (size_ == capacity_) [[unlikely]]
            grow(size_ + 1);
        data_[size_++] = c;
    }
    // The decimal text of v.
    void appendInteger(int64_t v) {
        char16_t digits[kw::values::kMaxIntDigits];
        char16_t* const end = digits + kw::values::kMaxIntDigits;
        append(std::u16string_view(kw::values::intDigitsBefore(end, v), end));
    }
    // Drops the characters from `n` on (n <= size()).
    void truncate(size_t n) noexcept { size_ = n; }
    // Replaces the text.
    void assign(std::u16string_view s) {
        size_ = 0;
        append(s);
    }
    void upperInPlace() noexcept {
        for (size_t i = 0; i < size_; ++i) data_[i] = kw::values::asciiUpper(data_[i]);
    }

private:
    static constexpr size_t kInline = 120;
    void grow(size_t need) {
        size_t capacity = capacity_ * 2;
        while (capacity < need) capacity *= 2;
        auto bigger = std::make_unique<char16_t[]>(capacity);
        std::memcpy(bigger.get(), data_, size_ * sizeof(char16_t));
        heap_ = std::move(bigger);
        data_ = heap_.get();
        capacity_ = capacity;
    }
    char16_t inline_[kInline];
    char16_t* data_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = kInline;
    std::unique_ptr<char16_t[]> heap_;
};

}  // namespace kw::script
