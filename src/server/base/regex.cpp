// Compiles UTF-16 patterns with PCRE2, matches them and shares the compiled form across threads. A
// lookup goes from the thread's own map to the locked process-wide one and compiles only when both
// lack the pattern; search and firstMatch then both go through runMatch, which turns PCRE2's
// return codes into a count or an error. The width must be defined before pcre2.h is included,
// because it selects the 16-bit functions behind the unsuffixed names.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "kw/server/regex.hpp"

#include <pcre2.h>

#include <map>
#include <mutex>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

struct CompiledRegex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    // Either handle may still be null: when the CompiledRegex constructor throws halfway, this
    // frees what had been created by then.
    ~Impl() {
        if (context) pcre2_match_context_free(context);
        if (code) pcre2_code_free(code);
    }
};

namespace {

// Match data for one match call.
class MatchData {
public:
    // Sized from the pattern, so there is room for the whole match and each of its groups.
    explicit MatchData(const pcre2_code* code) : md_(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!md_) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(md_); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* get() const { return md_; }

private:
    pcre2_match_data* md_;
};

std::u16string errorText(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf / sizeof buf[0]);
    // A negative length means PCRE2 gave no complete text for the code, so the bare number is
    // reported instead.
    if (n < 0) return u"regular expression error " + values::intToText(code);
    return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
}

// Runs the match; returns the match count (>0), 0 for no match; throws on errors.
int runMatch(const CompiledRegex::Impl& impl, std::u16string_view subject, pcre2_match_data* md) {
    int rc = pcre2_match(impl.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md,
                         impl.context);
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) values::raise(errorText(rc));
    // PCRE2 returns 0 for a match with more groups than the match data can hold. Searching "ab"
    // for "(a)(b)" with a single pair gives 0, which must count as a match here.
    return rc == 0 ? 1 : rc;
}

}  // namespace

CompiledRegex::CompiledRegex(std::u16string_view pattern, bool caseless) : impl_(std::make_unique<Impl>()) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // With PCRE2_MATCH_INVALID_UTF a subject holding a lone surrogate does not fail the call; the
    // broken unit just cannot be part of a match.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                &offset, nullptr);
    if (!impl_->code)
        values::raise(errorText(err) + u" at offset " + values::uintToText(offset));
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
    impl_->context = pcre2_match_context_create(nullptr);
    if (!impl_->context) throw std::bad_alloc();
    pcre2_set_match_limit(impl_->context, kRegexMatchLimit);
}

// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
CompiledRegex::~CompiledRegex() = default;

bool CompiledRegex::search(std::u16string_view subject) const {
    // A yes/no search needs no groups: one reusable pair per thread will do
    // (a match with more groups than the pair holds still counts as a match).
    struct ThreadMatchData {
        pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
        ~ThreadMatchData() { pcre2_match_data_free(md); }
    };
    thread_local ThreadMatchData data;
    if (!data.md) throw std::bad_alloc();
    return runMatch(*impl_, subject, data.md) > 0;
}

std::optional<std::vector<std::u16string>> CompiledRegex::firstMatch(std::u16string_view subject) const {
    MatchData md(impl_->code);
    if (runMatch(*impl_, subject, md.get()) == 0) return std::nullopt;
    uint32_t groups = pcre2_get_ovector_count(md.get());
    uint32_t captures = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    if (captures + 1 < groups) groups = captures + 1;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::vector<std::u16string> result;
    for (uint32_t i = 0; i < groups; ++i) {
        // An unset group keeps its place as an empty string, so indexes stay equal to group
        // numbers: "a(b)?(c)" on "ac" gives "ac", "", "c". Callers cannot tell it from a group
        // that matched nothing.
        if (ov[2 * i] == PCRE2_UNSET) result.emplace_back();
        else result.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return result;
}

std::shared_ptr<const CompiledRegex> cachedRegex(std::u16string_view pattern) {
    // Each thread keeps its own view of the cache, so that request threads look
    // patterns up without taking a lock once they have seen them.
    thread_local std::map<std::u16string, std::shared_ptr<const CompiledRegex>, std::less<>> local;
    if (auto it = local.find(pattern); it != local.end()) return it->second;

    static std::mutex mutex;
    static std::map<std::u16string, std::shared_ptr<const CompiledRegex>, std::less<>> cache;
    std::shared_ptr<const CompiledRegex> compiled;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(pattern); it != cache.end()) compiled = it->second;
    }
    if (!compiled) {
        // Compiled outside the lock, so a slow pattern does not hold up other threads' lookups.
        // Two threads may compile the same text at once.
        auto fresh = std::make_shared<const CompiledRegex>(pattern);  // may throw; not cached then
        std::lock_guard lock(mutex);
        // If another thread stored the pattern meanwhile, emplace keeps that entry and the fresh
        // copy is dropped, so both threads end up with the same object.
        compiled = cache.emplace(std::u16string(pattern), std::move(fresh)).first->second;
    }
    // Entries are not removed from either map, so memory grows with the number of distinct
    // patterns, and per thread as well.
    local.emplace(std::u16string(pattern), compiled);
    return compiled;
}

bool regexSearch(std::u16string_view pattern, std::u16string_view subject) {
    return cachedRegex(pattern)->search(subject);
}

}  // namespace kw::server
