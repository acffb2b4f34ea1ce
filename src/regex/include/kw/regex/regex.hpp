// Regular expressions over PCRE2 with 16-bit code units, so text is matched
// without conversion. One layer for every user: the configuration's patterns
// (black list, trusted proxies, host patterns, pseudo-static names) and the
// script functions.
//
// Patterns are Perl-compatible, compiled with UTF and MATCH_INVALID_UTF, and
// JIT-compiled when the JIT is available. The pattern's UTF-16 is validated once,
// when it is compiled (a lone surrogate in a pattern is a compile error); the
// subject is never re-validated per match call: MATCH_INVALID_UTF lets the
// matcher walk invalid UTF-16 itself (a lone surrogate never matches anything),
// so repeated matches over one subject stay linear. Every match runs under a
// match and depth limit and with a JIT stack that can grow to 1 MB, so a
// pathological pattern fails with the library's message ("match limit exceeded")
// instead of hanging a thread. Errors raise KwError("Exception", the library's
// message); a compile error adds " at offset N".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::regex {

namespace detail {
// Match data for one match or one cursor. The first user on a thread borrows the
// thread's reusable block (grown to the pattern's groups); a user that starts
// while the block is lent out (a nested match) gets its own. RAII.
class MatchData {
public:
    explicit MatchData(uint32_t captures);
    ~MatchData();
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    void* get() const noexcept { return data_; }  // pcre2_match_data_16

private:
    void* data_ = nullptr;
    bool borrowed_ = false;
};
}  // namespace detail

inline constexpr size_t kCacheCapacity = 256;        // bounded patterns kept
inline constexpr size_t kCacheMaxPattern = 4096;     // longer bounded patterns are compiled per call
inline constexpr uint32_t kMatchLimit = 10'000'000;  // backtracking steps per match
inline constexpr uint32_t kDepthLimit = 100'000;     // nested backtracking frames

// Compile options of a pattern; part of the cache key.
struct Options {
    bool caseless = false;
    friend bool operator==(Options, Options) = default;
};

class CompiledPattern {
public:
    // Compiles pattern; throws KwError with the library's message on failure.
    explicit CompiledPattern(std::u16string_view pattern, Options options = {});
    ~CompiledPattern();
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;

    uint32_t captureCount() const noexcept { return captures_; }
    // The number of the group called name, or -1.
    int groupNumber(std::u16string_view name) const noexcept;
    void* code() const noexcept { return code_; }

    // Unanchored search; an empty match counts. Throws KwError on a matching
    // failure (match limit, depth limit).
    bool search(std::u16string_view subject) const;
    // Groups of the first match (an empty match counts): [0] the whole match,
    // [i] group i (empty when the group did not take part); nullopt when there
    // is no match.
    std::optional<std::vector<std::u16string>> firstMatch(std::u16string_view subject) const;

private:
    void* code_ = nullptr;  // pcre2_code_16
    uint32_t captures_ = 0;
};

// How long the cache keeps a pattern.
enum class Retention : uint8_t {
    // For the configuration's patterns, a fixed set read once: kept for the life
    // of the process.
    Process,
    // For patterns that come from script text and may be endless: at most
    // kCacheCapacity are kept (the cache starts over when full; patterns in use
    // stay alive through their shared pointers), and a pattern longer than
    // kCacheMaxPattern is compiled per call and not kept.
    Bounded,
};

// The cached compiled form of pattern (compiled on first use; a pattern that
// does not compile is not cached and throws every time). The same text,
// options and retention give the same compiled pattern while it is cached.
// Each thread keeps its own index of the cache, so a thread that has seen a
// pattern finds it again without taking a lock.
std::shared_ptr<const CompiledPattern> cachedPattern(std::u16string_view pattern, Retention retention,
                                                     Options options = {});

// cachedPattern(pattern, Retention::Process)->search(subject): for the
// configuration's patterns on the request path.
bool search(std::u16string_view pattern, std::u16string_view subject);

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
    detail::MatchData matchData_;
    size_t offset_ = 0;
    int rc_ = 0;
    bool done_ = false;
};

// Whether pattern holds no metacharacter, so that it matches exactly its own
// text and a plain search finds the same matches. False for an empty pattern and
// for one holding a lone surrogate (the library rejects that).
bool isLiteralPattern(std::u16string_view pattern) noexcept;

}  // namespace kw::regex
