/*
 * Tests, collects, splits and replaces text by regular expression, using PCRE2 on UTF-16. Each
 * operation first asks whether the pattern is plain text and, if so, uses an ordinary string
 * search. Otherwise it obtains a compiled pattern, normally from a process-wide cache behind a
 * mutex, and steps a cursor through the subject. Compiled patterns are shared between threads,
 * while the match data, limits and JIT stack belong to one thread. Group positions describe the
 * match found by the latest successful next(), so they must be read before the cursor advances.
 * Compile and match errors are raised with the library's message.
 */
#include "kw/functions/common/regex.hpp"

// Must come before the include: it maps the unsuffixed pcre2_ names to the 16-bit library, whose
// code units have the size of char16_t.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "kw/functions/common/regex_replace.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

// Only the pointer is converted and nothing is copied, so the length must be passed separately or
// the text must end in a zero.
const PCRE2_SPTR16 sptr(std::u16string_view s) { return reinterpret_cast<PCRE2_SPTR16>(s.data()); }

std::u16string libraryMessage(int code) {
    PCRE2_UCHAR16 buf[256];
    // The size is given in code units, not bytes. A negative result means no complete message was
    // available, and the bare number is reported instead.
    int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
    if (n < 0) return u"regular expression error " + kw::values::intToText(code);
    return std::u16string(reinterpret_cast<const char16_t*>(buf), size_t(n));
}

// The match context of this thread: limits and a JIT stack that can grow.
class ThreadMatchContext {
public:
    ThreadMatchContext() {
        ctx_ = pcre2_match_context_create(nullptr);
        // A null context is still usable: pcre2_match then runs with the library's default limits.
        if (!ctx_) return;
        pcre2_set_match_limit(ctx_, kRegexMatchLimit);
        pcre2_set_depth_limit(ctx_, kRegexDepthLimit);
        stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        // With a null callback, PCRE2 takes the last argument as the stack itself. The context
        // does not own it, which is why the destructor frees both.
        if (stack_) pcre2_jit_stack_assign(ctx_, nullptr, stack_);
    }
    ~ThreadMatchContext() {
        if (ctx_) pcre2_match_context_free(ctx_);
        if (stack_) pcre2_jit_stack_free(stack_);
    }
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
    pcre2_match_context* get() const { return ctx_; }

private:
    pcre2_match_context* ctx_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
};

// Match data of this thread, big enough for the pattern's groups. Cursors on
// one thread never overlap (each call runs its matches to the end first), so
// the first cursor of a thread takes it and any nested one makes its own.
class ThreadMatchData {
public:
    ~ThreadMatchData() { if (data_) pcre2_match_data_free(data_); }
    // Returns null when the block is already lent out or cannot be allocated; the cursor then
    // creates its own.
    pcre2_match_data* take(uint32_t captures) {
        if (busy_) return nullptr;
        // One pair more than the captures is needed, for the whole match. A pattern with 3 groups
        // gets the minimum of 16 pairs; a later one with 20 groups needs 21, so the block is
        // replaced.
        if (!data_ || pcre2_get_ovector_count(data_) < captures + 1) {
            if (data_) pcre2_match_data_free(data_);
            data_ = pcre2_match_data_create(std::max<uint32_t>(captures + 1, 16), nullptr);
            if (!data_) return nullptr;
        }
        busy_ = true;
        return data_;
    }
    // False means the block is not the one lent out here, and the caller must free it itself.
    bool give(pcre2_match_data* d) {
        if (d != data_ || !busy_) return false;
        busy_ = false;
        return true;
    }

private:
    pcre2_match_data* data_ = nullptr;
    bool busy_ = false;
};

// A cursor must be destroyed on the thread that created it, because give() compares its block with
// that of the current thread.
ThreadMatchData& threadMatchData() {
    thread_local ThreadMatchData data;
    return data;
}

pcre2_match_context* threadMatchContext() {
    thread_local ThreadMatchContext ctx;
    return ctx.get();
}

// Bounded cache of compiled patterns by text. When full it starts over: the
// patterns in use stay alive through their shared pointers.
struct TextHash {
    using is_transparent = void;
    // Together with is_transparent and equal_to<>, hashing a view lets find() run without building
    // a string for the key.
    size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};

class PatternCache {
public:
    std::shared_ptr<const CompiledPattern> get(std::u16string_view pattern) {
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(pattern);
            if (it != map_.end()) return it->second;
        }
        // Compiled outside the lock so that a slow pattern does not hold up other threads. Two
        // threads may compile the same text; emplace then keeps the first entry and the other
        // caller uses its own copy. A pattern that fails to compile throws here and is not cached.
        auto compiled = std::make_shared<const CompiledPattern>(pattern);
        std::lock_guard lock(mutex_);
        if (map_.size() >= kRegexCacheCapacity) map_.clear();
        map_.emplace(std::u16string(pattern), compiled);
        return compiled;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::u16string, std::shared_ptr<const CompiledPattern>, TextHash, std::equal_to<>> map_;
};

PatternCache& patternCache() {
    static PatternCache cache;
    return cache;
}

}  // namespace

// ---- CompiledPattern ---------------------------------------------------------

CompiledPattern::CompiledPattern(std::u16string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_MATCH_INVALID_UTF lets a subject with lone surrogates be searched instead of failing
    // the match; the pattern itself must still be valid UTF-16.
    pcre2_code* code = pcre2_compile(sptr(pattern), pattern.size(), PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error,
                                     &offset, nullptr);
    if (!code)
        kw::values::raise(libraryMessage(error) + u" at offset " + kw::values::intToText(int64_t(offset)));
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures_);
    code_ = code;
}

CompiledPattern::~CompiledPattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

int CompiledPattern::groupNumber(std::u16string_view name) const noexcept {
    if (name.empty() || name.size() > 64) return -1;
    // The library reads the name up to a zero, which a view does not guarantee, hence the copy.
    std::u16string zeroTerminated(name);
    int n = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_), sptr(zeroTerminated));
    // An unknown name and a name shared by several groups both yield a negative code, and so -1.
    return n > 0 ? n : -1;
}

std::shared_ptr<const CompiledPattern> compilePattern(std::u16string_view pattern) {
    // Very long patterns skip the cache, which bounds the memory it holds; they are compiled again
    // on each call.
    if (pattern.size() > kRegexCacheMaxPattern) return std::make_shared<const CompiledPattern>(pattern);
    return patternCache().get(pattern);
}

// ---- MatchCursor -------------------------------------------------------------

MatchCursor::MatchCursor(const CompiledPattern& pattern, std::u16string_view subject)
    : pattern_(pattern), subject_(subject) {
    matchData_ = threadMatchData().take(pattern.captureCount());
    if (!matchData_)
        matchData_ = pcre2_match_data_create_from_pattern(static_cast<pcre2_code*>(pattern.code()), nullptr);
    if (!matchData_) throw std::bad_alloc();
}

MatchCursor::~MatchCursor() {
    auto* md = static_cast<pcre2_match_data*>(matchData_);
    // A block that give() does not accept was created by this cursor alone and is freed here.
    if (!threadMatchData().give(md)) pcre2_match_data_free(md);
}

bool MatchCursor::next() {
    if (done_ || offset_ > subject_.size()) return false;
    auto* md = static_cast<pcre2_match_data*>(matchData_);
    // The whole subject is passed with an offset, not a substring, so lookbehind, \b and ^ still
    // see the text before it. PCRE2_NOTEMPTY discards empty matches: a* on "baac" finds just "aa".
    int rc = pcre2_match(static_cast<pcre2_code*>(pattern_.code()), sptr(subject_), subject_.size(), offset_,
                         PCRE2_NOTEMPTY, md, threadMatchContext());
    if (rc == PCRE2_ERROR_NOMATCH) {
        done_ = true;
        return false;
    }
    // Other negative codes are real failures, such as reaching the match limit. done_ is set
    // first, so a cursor used after the exception reports no more matches.
    if (rc < 0) {
        done_ = true;
        kw::values::raise(libraryMessage(rc));
    }
    rc_ = rc;
    // A match is never empty; \K can still report one that ends where the
    // search began, and the cursor must move on all the same.
    size_t end = groupEnd(0);
    offset_ = end > offset_ ? end : offset_ + 1;
    return true;
}

bool MatchCursor::groupSet(uint32_t i) const noexcept {
    // rc_ is one more than the highest group that matched. Lower groups can still be unset:
    // (a)|(b) on "b" gives 3, with group 1 unset and group 2 set.
    if (rc_ <= 0 || i >= uint32_t(rc_)) return false;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(matchData_));
    return ov[2 * i] != PCRE2_UNSET;
}

size_t MatchCursor::groupStart(uint32_t i) const noexcept {
    // An unset group reports 0, which is also a valid position; groupSet tells the two apart.
    if (!groupSet(i)) return 0;
    return pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(matchData_))[2 * i];
}

size_t MatchCursor::groupEnd(uint32_t i) const noexcept {
    if (!groupSet(i)) return 0;
    return pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(matchData_))[2 * i + 1];
}

std::u16string_view MatchCursor::group(uint32_t i) const noexcept {
    if (!groupSet(i)) return {};
    size_t s = groupStart(i), e = groupEnd(i);
    if (e < s) return {};  // \K may put the start after the end
    return subject_.substr(s, e - s);
}

uint32_t MatchCursor::highestSetGroup() const noexcept {
    for (uint32_t i = rc_ > 0 ? uint32_t(rc_) - 1 : 0; i > 0; --i)
        if (groupSet(i)) return i;
    // Group 0 is not examined, so 0 means that no capture group took part.
    return 0;
}

// ---- the four operations -----------------------------------------------------
//
// A pattern without any metacharacter matches exactly its own text, so these
// run a plain search for it: same matches, no compile, no matcher setup. A
// pattern holding a lone surrogate goes to the library (which rejects it).

namespace {

bool isLiteralPattern(std::u16string_view p) {
    // An empty pattern must go to the library, where empty matches are excluded; a plain find
    // would succeed at position 0.
    if (p.empty()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
        char16_t c = p[i];
        switch (c) {
        case u'\\': case u'^': case u'$': case u'.': case u'|': case u'?': case u'*': case u'+':
        case u'(': case u')': case u'[': case u']': case u'{': case u'}':
            return false;
        default:
            break;
        }
        // A complete surrogate pair counts as one ordinary character, and its second half is
        // skipped so that it is not taken for a lone one.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= p.size() || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool regexCheck(std::u16string_view subject, std::u16string_view pattern) {
    if (isLiteralPattern(pattern)) return subject.find(pattern) != std::u16string_view::npos;
    auto compiled = compilePattern(pattern);
    // The shared pointer is declared before the cursor and so outlives it, even if another thread
    // empties the cache meanwhile.
    MatchCursor m(*compiled, subject);
    return m.next();
}

std::vector<std::u16string> regexMatches(std::u16string_view subject, std::u16string_view pattern) {
    std::vector<std::u16string> out;
    if (isLiteralPattern(pattern)) {
        // Stepping by the pattern's length keeps matches apart: "aa" is found twice in "aaaa", as
        // the matcher would do.
        for (size_t at = subject.find(pattern); at != std::u16string_view::npos;
             at = subject.find(pattern, at + pattern.size()))
            out.emplace_back(pattern);
        return out;
    }
    auto compiled = compilePattern(pattern);
    MatchCursor m(*compiled, subject);
    while (m.next()) out.emplace_back(m.group(0));
    return out;
}

std::vector<std::u16string> regexSplit(std::u16string_view subject, std::u16string_view pattern) {
    std::vector<std::u16string> out;
    if (isLiteralPattern(pattern)) {
        // An empty subject gives no pieces, not one empty piece. Otherwise empty pieces are kept:
        // "a,,b," split at "," gives "a", "", "b" and "".
        if (subject.empty()) return out;
        size_t pieceStart = 0;
        for (size_t at = subject.find(pattern); at != std::u16string_view::npos;
             at = subject.find(pattern, pieceStart)) {
            out.emplace_back(subject.substr(pieceStart, at - pieceStart));
            pieceStart = at + pattern.size();
        }
        out.emplace_back(subject.substr(pieceStart));
        return out;
    }
    // Compiled before the test for an empty subject, so an invalid pattern raises its error even
    // then.
    auto compiled = compilePattern(pattern);
    if (subject.empty()) return out;
    MatchCursor m(*compiled, subject);
    size_t pieceStart = 0;
    while (m.next()) {
        size_t s = m.start();
        // \K can move a match start back before the last piece's end; without the clamp the
        // unsigned length below would wrap.
        if (s < pieceStart) s = pieceStart;
        out.emplace_back(subject.substr(pieceStart, s - pieceStart));
        // Only the highest group that took part is added between pieces: (a)(b) on "xaby" gives
        // "x", "b" and "y".
        if (uint32_t g = m.highestSetGroup(); g > 0) out.emplace_back(m.group(g));
        pieceStart = std::max(m.end(), pieceStart);
    }
    out.emplace_back(subject.substr(pieceStart));
    return out;
}

std::u16string regexReplace(std::u16string_view subject, std::u16string_view pattern,
                            std::u16string_view replacement) {
    if (isLiteralPattern(pattern) && replacement.find_first_of(u"$\\") == std::u16string_view::npos) {
        size_t at = subject.find(pattern);
        if (at == std::u16string_view::npos) return std::u16string(subject);
        std::u16string out;
        out.reserve(subject.size() + replacement.size() + 16);
        size_t copied = 0;
        // The search resumes in the subject after the match, so inserted text is not searched
        // again: replacing "a" with "aa" in "aba" gives "aabaa".
        for (; at != std::u16string_view::npos; at = subject.find(pattern, copied)) {
            out.append(subject.substr(copied, at - copied));
            out.append(replacement);
            copied = at + pattern.size();
        }
        out.append(subject.substr(copied));
        return out;
    }
    auto compiled = compilePattern(pattern);
    // Built once and expanded again for each match.
    ReplacementTemplate tmpl(replacement, *compiled);
    MatchCursor m(*compiled, subject);
    std::u16string out;
    size_t copied = 0;
    bool any = false;
    while (m.next()) {
        if (!any) {
            out.reserve(subject.size() + replacement.size() + 16);
            any = true;
        }
        // As in regexSplit, the clamp keeps text that was already copied from being copied twice
        // or giving a negative length.
        size_t s = std::max(m.start(), copied);
        out.append(subject.substr(copied, s - copied));
        tmpl.expand(m, out);
        copied = std::max(m.end(), copied);
    }
    if (!any) return std::u16string(subject);
    out.append(subject.substr(copied));
    return out;
}

}  // namespace kw::functions
