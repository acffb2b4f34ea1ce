// Case-insensitive name lookup for field lists (records, dataset fields).
// Names compare ignoring ASCII letter case; each entry keeps its hash, and an
// open-addressing table over the hashes is kept once a list grows past a few
// entries, so a lookup never compares every name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kw/values/utf.hpp"

namespace kw::values {

// A name with its case-folded hash, computed once (the script engine can keep
// these in compiled nodes to skip hashing on every lookup).
struct FieldKey {
    FieldKey(std::u16string_view name) noexcept : name(name), hash(asciiIHash(name)) {}  // NOLINT implicit
    FieldKey(std::u16string_view name, uint32_t hash) noexcept : name(name), hash(hash) {}
    std::u16string_view name;
    uint32_t hash;
};

class NameIndex {
public:
    static constexpr size_t kNotFound = size_t(-1);
    // Position of the first entry whose name equals key (ASCII case ignored), or
    // kNotFound. nameAt(i) gives entry i's name, hashAt(i) its hash.
    template <class NameAt, class HashAt>
    size_t find(const FieldKey& key, size_t count, NameAt nameAt, HashAt hashAt) const;
    // Records that entry `pos` (= count-1 after an append) now exists.
    template <class HashAt>
    void added(size_t count, HashAt hashAt);
    // Entries were inserted or removed in the middle, or all cleared: rebuild lazily.
    void invalidate() noexcept { slots_.clear(); }

private:
    static constexpr size_t kScanLimit = 8;
    template <class HashAt>
    void rebuild(size_t count, HashAt hashAt);
    std::vector<uint32_t> slots_;  // entry index + 1, 0 = free; size is a power of two
};

template <class NameAt, class HashAt>
size_t NameIndex::find(const FieldKey& key, size_t count, NameAt nameAt, HashAt hashAt) const {
    if (slots_.empty() || count <= kScanLimit) {
        for (size_t i = 0; i < count; ++i)
            if (hashAt(i) == key.hash && asciiIEquals(nameAt(i), key.name)) return i;
        return kNotFound;
    }
    size_t mask = slots_.size() - 1;
    for (size_t s = key.hash & mask;; s = (s + 1) & mask) {
        uint32_t e = slots_[s];
        if (e == 0) return kNotFound;
        size_t i = e - 1;
        if (hashAt(i) == key.hash && asciiIEquals(nameAt(i), key.name)) return i;
    }
}

template <class HashAt>
void NameIndex::added(size_t count, HashAt hashAt) {
    if (count <= kScanLimit) return;
    if (slots_.empty() || count * 2 > slots_.size()) {
        rebuild(count, hashAt);
        return;
    }
    size_t mask = slots_.size() - 1;
    size_t i = count - 1;
    for (size_t s = hashAt(i) & mask;; s = (s + 1) & mask)
        if (slots_[s] == 0) {
            slots_[s] = uint32_t(i + 1);
            return;
        }
}

template <class HashAt>
void NameIndex::rebuild(size_t count, HashAt hashAt) {
    size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, 0);
    size_t mask = size - 1;
    // Insert in list order so that the first of two duplicates is found first.
    for (size_t n = 0; n < count; ++n) {
        size_t s = hashAt(n) & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = uint32_t(n + 1);
    }
}

}  // namespace kw::values
