// Internal to kw_regex: the PCRE2 pieces shared by the pattern, the cursor and
// the searches.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kw/regex/regex.hpp"

namespace kw::regex::detail {

inline PCRE2_SPTR16 sptr(std::u16string_view s) { return reinterpret_cast<PCRE2_SPTR16>(s.data()); }

// The library's message for an error code.
std::u16string libraryMessage(int code);

// This thread's match context: match and depth limits and a JIT stack that can
// grow. Never null (throws std::bad_alloc).
pcre2_match_context* threadMatchContext();

// The match data block of d.
inline pcre2_match_data* dataOf(const MatchData& d) { return static_cast<pcre2_match_data*>(d.get()); }

// Runs pcre2_match; returns its count (0 when the ovector was too small, which
// is still a match), -1 for no match; raises KwError on a matching failure.
int runMatch(const pcre2_code* code, std::u16string_view subject, size_t offset, uint32_t options,
             pcre2_match_data* data);

}  // namespace kw::regex::detail
