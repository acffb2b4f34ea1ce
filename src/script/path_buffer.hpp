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
        copy(data_ + size_, s.data(), s.size());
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
    static constexpr size_t kInline = 56;  // a usual path; longer ones move to the heap
    // Copies n code units; the short texts of a usual path take two overlapping moves
    // of fixed size instead of a library call.
    static void copy(char16_t* d, const char16_t* s, size_t n) noexcept {
        if (n > 16) {
            std::memcpy(d, s, n * sizeof(char16_t));
        } else if (n >= 8) {
            std::memcpy(d, s, 16);
            std::memcpy(d + n - 8, s + n - 8, 16);
        } else if (n >= 4) {
            std::memcpy(d, s, 8);
            std::memcpy(d + n - 4, s + n - 4, 8);
        } else if (n >= 2) {
            std::memcpy(d, s, 4);
            std::memcpy(d + n - 2, s + n - 2, 4);
        } else if (n == 1) {
            *d = *s;
        }
    }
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
