// The text of a property path while the executor builds it ("name.index.name..."):
// kept in a buffer of its own while short, so building a usual path allocates
// nothing.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "kw/values/text_builder.hpp"
#include "kw/values/utf.hpp"

namespace kw::script {

class PathBuffer : public kw::values::StackText<56> {  // 56: a usual path
public:
    [[gnu::always_inline]] void append(std::u16string_view s) {
        reserveMore(s.size());
        copy(data_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    void append(char16_t c) {
        reserveMore(1);
        data_[size_++] = c;
    }
    // The decimal text of v, written in place.
    void appendInteger(int64_t v) {
        reserveMore(kw::values::kMaxIntDigits);
        const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        const size_t length = (v < 0 ? 1 : 0) + digitCount(magnitude);
        kw::values::uintDigitsBefore(data_ + size_ + length, magnitude);
        if (v < 0) data_[size_] = u'-';
        size_ += length;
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
    // The number of decimal digits of v (1 for 0): bit width * log10(2) (1233 / 4096)
    // is the count or one less.
    static size_t digitCount(uint64_t v) noexcept {
        static constexpr auto kPowers = [] {
            std::array<uint64_t, 20> powers{};
            uint64_t p = 1;
            for (uint64_t& x : powers) {
                x = p;
                p *= 10;
            }
            return powers;
        }();
        const uint64_t w = v | 1;
        const size_t below = (size_t(std::bit_width(w)) * 1233) >> 12;
        return below + (w >= kPowers[below] ? 1 : 0);
    }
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
};

}  // namespace kw::script
