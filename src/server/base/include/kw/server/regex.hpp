// Cached PCRE2 (16-bit) patterns for the configuration's regular expressions:
// black list, [TrustedProxies], [Script] and [Redirect] host patterns, pseudo-static
// names. Patterns are compiled once (UTF, JIT when available) and kept for the
// life of the process; every match runs with a match limit so that a pathological
// pattern fails instead of hanging a thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

inline constexpr uint32_t kRegexMatchLimit = 10'000'000;

class CompiledRegex {
public:
    // Throws KwError("Exception", PCRE's message + " at offset N") when the pattern
    // does not compile.
    explicit CompiledRegex(std::u16string_view pattern, bool caseless = false);
    ~CompiledRegex();
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;

    // Unanchored search. Throws KwError on a matching failure (match limit).
    bool search(std::u16string_view subject) const;
    // Groups of the first match: [0] the whole match, [i] group i (empty when the
    // group did not take part); nullopt when there is no match.
    std::optional<std::vector<std::u16string>> firstMatch(std::u16string_view subject) const;

    struct Impl;  // the compiled code and its match context

private:
    std::unique_ptr<Impl> impl_;
};

// The process-wide cache: the same pattern text gives the same compiled pattern.
std::shared_ptr<const CompiledRegex> cachedRegex(std::u16string_view pattern);
// cachedRegex(pattern)->search(subject).
bool regexSearch(std::u16string_view pattern, std::u16string_view subject);

}  // namespace kw::server
