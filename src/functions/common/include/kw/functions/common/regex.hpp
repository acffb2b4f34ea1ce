// Regular expressions of the script functions (Regex, RegexCheck, Split, Replace)
// over PCRE2 with 16-bit code units, so script text is matched without conversion.
//
// Patterns are Perl-compatible and case-sensitive. A compiled pattern is shared by
// all threads and kept in a bounded cache by its text, so a pattern is compiled at
// most once per call and usually once per process; the JIT is used when available.
// Subjects may hold invalid UTF-16 (a lone surrogate never matches anything). Every
// match runs under a match and depth limit, so a pathological pattern fails with
// the library's "match limit exceeded" instead of hanging a thread. A match is
// never empty. Errors raise KwError("Exception", the library's message); a compile
// error adds " at offset N".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kw::functions {

inline constexpr size_t kRegexCacheCapacity = 256;       // compiled patterns kept
inline constexpr size_t kRegexCacheMaxPattern = 4096;    // longer patterns are compiled per call
inline constexpr uint32_t kRegexMatchLimit = 10'000'000; // backtracking steps per match
inline constexpr uint32_t kRegexDepthLimit = 100'000;    // nested backtracking frames

class CompiledPattern {
public:
    // Compiles pattern; throws KwError with the library's message on failure.
    explicit CompiledPattern(std::u16string_view pattern);
    ~CompiledPattern();
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;

    uint32_t captureCount() const noexcept { return captures_; }
    // The number of the group called name, or -1.
    int groupNumber(std::u16string_view name) const noexcept;
    void* code() const noexcept { return code_; }

private:
    void* code_ = nullptr;  // pcre2_code_16
    uint32_t captures_ = 0;
};

// The cached compiled form of pattern (compiled on first use).
std::shared_ptr<const CompiledPattern> compilePattern(std::u16string_view pattern);

// Successive non-overlapping, non-empty matches of a pattern, left to right.
class MatchCursor {
public:
    MatchCursor(const CompiledPattern& pattern, std::u16string_view subject);
    ~MatchCursor();
    MatchCursor(const MatchCursor&) = delete;
    MatchCursor& operator=(const MatchCursor&) = delete;

    // Finds the next match; false when there is none. Throws KwError on a
    // matching failure (match limit, depth limit).
    bool next();

    size_t start() const noexcept { return groupStart(0); }
    size_t end() const noexcept { return groupEnd(0); }
    bool groupSet(uint32_t i) const noexcept;
    size_t groupStart(uint32_t i) const noexcept;
    size_t groupEnd(uint32_t i) const noexcept;
    // The text of group i; empty when the group did not take part.
    std::u16string_view group(uint32_t i) const noexcept;
    // The highest-numbered group that took part in the match (0 when none did).
    uint32_t highestSetGroup() const noexcept;
    const CompiledPattern& pattern() const noexcept { return pattern_; }
    std::u16string_view subject() const noexcept { return subject_; }

private:
    const CompiledPattern& pattern_;
    std::u16string_view subject_;
    void* matchData_ = nullptr;  // pcre2_match_data_16
    size_t offset_ = 0;
    int rc_ = 0;
    bool done_ = false;
};

// Whether pattern matches anywhere in subject.
bool regexCheck(std::u16string_view subject, std::u16string_view pattern);
// The whole text of each match, in order.
std::vector<std::u16string> regexMatches(std::u16string_view subject, std::u16string_view pattern);
// The subject cut at every match: the piece before the first match, then for
// each match the text of the highest-numbered group that took part (when any
// did) and the piece after it. The last piece is always present; an empty
// subject gives no pieces.
std::vector<std::u16string> regexSplit(std::u16string_view subject, std::u16string_view pattern);
// Every match of pattern replaced by the expansion of replacement
// (regex_replace.hpp describes its syntax).
std::u16string regexReplace(std::u16string_view subject, std::u16string_view pattern,
                            std::u16string_view replacement);

}  // namespace kw::functions
