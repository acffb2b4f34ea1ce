/*
 * Walks through the non-empty matches of a pattern in one subject. Each next() searches from
 * offset_, leaves the group positions in matchData_ and the number of usable groups in rc_, and
 * the group accessors read both. done_ makes the end final, after a failure as well.
 */
#include "kw/regex/regex.hpp"

#include "pcre2_resources.hpp"

namespace kw::regex {
MatchCursor::MatchCursor(const CompiledPattern& pattern, std::u16string_view subject)
    : pattern_(pattern), subject_(subject), matchData_(pattern.captureCount()) {}

MatchCursor::~MatchCursor() = default;

bool MatchCursor::next() {
    if (done_ || offset_ > subject_.size()) return false;
    auto* md = detail::dataOf(matchData_);
    int rc;
    try {
        rc = detail::runMatch(static_cast<const pcre2_code*>(pattern_.code()), subject_, offset_, PCRE2_NOTEMPTY, md);
    } catch (...) {
        done_ = true;
        throw;
    }
    if (rc < 0) {
        done_ = true;
        return false;
    }
    // A count of 0 means the block held too few pairs for all groups, so every pair it has is
    // taken as filled.
    rc_ = rc == 0 ? int(pcre2_get_ovector_count(md)) : rc;
    // A match is never empty; \K can still report one that ends where the
    // search began, and the cursor must move on all the same.
    size_t end = groupEnd(0);
    offset_ = end > offset_ ? end : offset_ + 1;
    return true;
}

bool MatchCursor::groupSet(uint32_t i) const noexcept {
    // rc_ is one above the highest group that matched, so later groups need no look at the
    // ovector.
    if (rc_ <= 0 || i >= uint32_t(rc_)) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(detail::dataOf(matchData_));
    return ov[2 * i] != PCRE2_UNSET;
}

size_t MatchCursor::groupStart(uint32_t i) const noexcept {
    if (!groupSet(i)) return 0;
    return pcre2_get_ovector_pointer(detail::dataOf(matchData_))[2 * i];
}

size_t MatchCursor::groupEnd(uint32_t i) const noexcept {
    if (!groupSet(i)) return 0;
    return pcre2_get_ovector_pointer(detail::dataOf(matchData_))[2 * i + 1];
}

std::u16string_view MatchCursor::group(uint32_t i) const noexcept {
    if (!groupSet(i)) return {};
    size_t s = groupStart(i), e = groupEnd(i);
    if (e < s) return {};  // \K may put the start after the end
    return subject_.substr(s, e - s);
}

uint32_t MatchCursor::highestSetGroup() const noexcept {
    // Group 0 is not tested, so 0 also means that no capture group is set.
    for (uint32_t i = rc_ > 0 ? uint32_t(rc_) - 1 : 0; i > 0; --i)
        if (groupSet(i)) return i;
    return 0;
}

}  // namespace kw::regex
