// Regular expressions of the script functions (Regex, RegexCheck, Split, Replace)
// over the shared PCRE2 layer (kw/regex/regex.hpp).
//
// Patterns are Perl-compatible and case-sensitive, kept in the layer's bounded
// cache (Retention::Bounded), so a pattern is compiled at most once per call and
// usually once per process. Subjects may hold invalid UTF-16 (a lone surrogate
// never matches anything). Every match runs under the layer's match and depth
// limits, so a pathological pattern fails with the library's "match limit
// exceeded" instead of hanging a thread. A match is never empty. Errors raise
// KwError("Exception", the library's message); a compile error adds " at offset N".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kw/regex/regex.hpp"
#include "kw/values/text_builder.hpp"

namespace kw::functions {

// The cached compiled form of a script pattern (compiled on first use).
std::shared_ptr<const regex::CompiledPattern> compilePattern(std::u16string_view pattern);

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
std::u16string regexReplace(std::u16string_view subject, std::u16string_view pattern, std::u16string_view replacement);
// regexReplace for a pattern without metacharacters and a replacement without "$"
// or "\\" (a plain search, the replacement copied as it stands), appended to out;
// false, with out untouched, for any other pattern or replacement.
bool literalReplace(kw::values::TextBuilder& out, std::u16string_view subject, std::u16string_view pattern,
                    std::u16string_view replacement);

}  // namespace kw::functions
