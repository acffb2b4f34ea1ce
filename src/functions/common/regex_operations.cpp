/*
 * Tests, lists, splits and replaces regex matches in UTF-16 text. Each operation asks
 * isLiteralPattern first: a literal pattern is handled with find, other patterns are compiled
 * through the cache and walked with a MatchCursor. Replacement takes the plain path only if the
 * replacement text has no "$" or backslash either; otherwise a ReplacementTemplate is parsed once
 * and expanded for each match.
 */
#include "kw/functions/common/regex_operations.hpp"

#include <algorithm>

#include "kw/functions/common/regex_replace.hpp"
#include "kw/values/memory_budget.hpp"

namespace kw::functions {

using kw::values::TextBuilder;
using regex::isLiteralPattern;
using regex::MatchCursor;

std::shared_ptr<const regex::CompiledPattern> compilePattern(std::u16string_view pattern) {
    return regex::cachedPattern(pattern, regex::Retention::Bounded);
}

// A pattern without any metacharacter matches exactly its own text, so these
// run a plain search for it: same matches, no compile, no matcher setup. A
// pattern holding a lone surrogate goes to the library (which rejects it).

bool regexCheck(std::u16string_view subject, std::u16string_view pattern) {
    if (isLiteralPattern(pattern)) return subject.find(pattern) != std::u16string_view::npos;
    auto compiled = compilePattern(pattern);
    MatchCursor m(*compiled, subject);
    return m.next();
}

std::vector<std::u16string> regexMatches(std::u16string_view subject, std::u16string_view pattern) {
    std::vector<std::u16string> out;
    if (isLiteralPattern(pattern)) {
        // Resumes behind the match, so matches never overlap: "aa" in "aaaa" is found at 0 and 2.
        // The step is pattern.size(), so isLiteralPattern must not accept an empty pattern.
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
        // An empty subject gives no pieces at all, not one empty piece; the regex path below does
        // the same.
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
    // Compiled before the empty check, so a pattern the library rejects is refused whatever the
    // subject is.
    auto compiled = compilePattern(pattern);
    if (subject.empty()) return out;
    MatchCursor m(*compiled, subject);
    size_t pieceStart = 0;
    while (m.next()) {
        size_t s = m.start();
        // A match may start before the end of the last one (lookaround with \K); without the clamp
        // the unsigned length would wrap.
        if (s < pieceStart) s = pieceStart;
        out.emplace_back(subject.substr(pieceStart, s - pieceStart));
        // Adds one separator group per match, the highest-numbered one that is set: "a,b" split by
        // "(,)" gives "a", "," and "b".
        if (uint32_t g = m.highestSetGroup(); g > 0) out.emplace_back(m.group(g));
        pieceStart = std::max(m.end(), pieceStart);
    }
    out.emplace_back(subject.substr(pieceStart));
    return out;
}

namespace {
// A result whose buffer grew past the run's memory budget is refused (the text
// made of it is charged once it exists); `checked` is the capacity seen last.
inline void checkGrowth(const std::u16string& out, size_t& checked) {
    // Capacity changes only on reallocation, so most calls end at this comparison.
    if (out.capacity() == checked) [[likely]]
        return;
    checked = out.capacity();
    kw::values::checkMemory(kw::values::heapBytes(out));
}
}  // namespace

bool literalReplace(TextBuilder& out, std::u16string_view subject, std::u16string_view pattern,
                    std::u16string_view replacement) {
    // Returns false before anything is appended, so the caller can go on to the regex path.
    if (!isLiteralPattern(pattern) || replacement.find_first_of(u"$\\") != std::u16string_view::npos) return false;
    size_t copied = 0;
    for (size_t at = subject.find(pattern); at != std::u16string_view::npos; at = subject.find(pattern, copied)) {
        out.append(subject.substr(copied, at - copied));
        out.append(replacement);
        copied = at + pattern.size();
    }
    out.append(subject.substr(copied));
    return true;
}

std::u16string regexReplace(std::u16string_view subject, std::u16string_view pattern, std::u16string_view replacement) {
    if (TextBuilder literal; literalReplace(literal, subject, pattern, replacement))
        return std::u16string(literal.view());
    auto compiled = compilePattern(pattern);
    ReplacementTemplate tmpl(replacement, *compiled);
    MatchCursor m(*compiled, subject);
    std::u16string out;
    size_t checked = 0, copied = 0;
    bool any = false;
    while (m.next()) {
        if (!any) {
            // Reserved at the first match, so a subject without matches costs no buffer here and
            // is returned as a copy.
            out.reserve(subject.size() + replacement.size() + 16);
            any = true;
        }
        size_t s = std::max(m.start(), copied);
        out.append(subject.substr(copied, s - copied));
        tmpl.expand(m, out);
        checkGrowth(out, checked);
        copied = std::max(m.end(), copied);
    }
    if (!any) return std::u16string(subject);
    out.append(subject.substr(copied));
    return out;
}

}  // namespace kw::functions
