/*
 * Compiles patterns with PCRE2 and answers searches, first-match groups and group names from the
 * compiled code. The object owns that code and frees it when destroyed. Matching goes through
 * detail::runMatch with a MatchData block made for each call, so the const methods change no
 * member.
 */
#include "kw/regex/regex.hpp"

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "pcre2_resources.hpp"

namespace kw::regex {

using detail::sptr;

CompiledPattern::CompiledPattern(std::u16string_view pattern, Options options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (options.caseless ? PCRE2_CASELESS : 0);
    pcre2_code* code = pcre2_compile(sptr(pattern), pattern.size(), flags, &error, &offset, nullptr);
    // Nothing has been allocated for the object yet, so raising here leaves nothing to free.
    if (!code) values::raise(detail::libraryMessage(error) + u" at offset " + values::uintToText(offset));
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures_);
    code_ = code;
}

CompiledPattern::~CompiledPattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

int CompiledPattern::groupNumber(std::u16string_view name) const noexcept {
    if (name.empty() || name.size() > 64) return -1;
    // The library call takes a zero-terminated name, which a view does not guarantee.
    std::u16string zeroTerminated(name);
    int n = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_), sptr(zeroTerminated));
    // Unknown names give a negative code, which is reported as -1.
    return n > 0 ? n : -1;
}

bool CompiledPattern::search(std::u16string_view subject) const {
    // A yes/no answer needs no groups: whatever block the thread has will do
    // (a match with more groups than it holds still counts as a match).
    detail::MatchData data(0);
    return detail::runMatch(static_cast<pcre2_code*>(code_), subject, 0, 0, detail::dataOf(data)) >= 0;
}

std::optional<std::vector<std::u16string>> CompiledPattern::firstMatch(std::u16string_view subject) const {
    detail::MatchData data(captures_);
    int rc = detail::runMatch(static_cast<pcre2_code*>(code_), subject, 0, 0, detail::dataOf(data));
    if (rc < 0) return std::nullopt;
    // A positive rc is the highest group set plus one. For (a)|(b) on "a" it is 2, so group 2 is
    // filled in as empty below. A zero rc means the block held fewer pairs than the match set, so
    // the groups up to captures_ are checked one by one.
    uint32_t reported = rc == 0 ? captures_ + 1 : uint32_t(rc);  // groups past it took no part
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(detail::dataOf(data));
    std::vector<std::u16string> groups;
    groups.reserve(captures_ + 1);
    for (uint32_t i = 0; i <= captures_; ++i) {
        // A \K inside a lookahead can put a start past its end; treating that as empty keeps the
        // length subtraction from wrapping around.
        if (i >= reported || ov[2 * i] == PCRE2_UNSET || ov[2 * i + 1] < ov[2 * i]) groups.emplace_back();
        else groups.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return groups;
}

bool search(std::u16string_view pattern, std::u16string_view subject) {
    // Process retention keeps each distinct pattern until the process ends, so pass only patterns
    // from a fixed set.
    return cachedPattern(pattern, Retention::Process)->search(subject);
}

}  // namespace kw::regex
