// Regex, RegexCheck, Split and Replace. Errors of the regular-expression library
// (an invalid pattern, the match limit) pass out with the library's own message.
#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/common/regex_operations.hpp"
#include "kw/functions/support/results.hpp"

namespace kw::functions {
namespace {

void regexFn(Call& call) {
    std::u16string s0, s1;
    call.set(numberedRecord(regexMatches(call.textView(0, s0), call.textView(1, s1))));
}

void regexCheckFn(Call& call) {
    std::u16string s0, s1;
    call.setBoolean(regexCheck(call.textView(0, s0), call.textView(1, s1)));
}

void splitFn(Call& call) {
    std::u16string s0, s1;
    call.set(listRecord(regexSplit(call.textView(0, s0), call.textView(1, s1))));
}

// Replace(content, pattern, replacement): a content equal to the pattern is
// replaced as plain text (the result is the replacement itself).
void replaceFn(Call& call) {
    std::u16string s0, s1, s2;
    std::u16string_view content = call.textView(0, s0);
    std::u16string_view pattern = call.textView(1, s1);
    std::u16string_view replacement = call.textView(2, s2);
    if (content == pattern) return call.setTextCopy(replacement);
    if (kw::values::TextBuilder out; literalReplace(out, content, pattern, replacement)) return call.set(out.take());
    call.setText(regexReplace(content, pattern, replacement));
}

constexpr FunctionSpec kTable[] = {
    {.name = u"Regex",
     .arity = exactly(2),
     .checks = {kAnything, kText},
     .signature = u"regex(content,regex)",
     .example = u"regex('I am 18 years old forever','.*')",
     .handler = regexFn,
     .preset = presetEmptyRecord},
    {.name = u"RegexCheck",
     .arity = exactly(2),
     .checks = {kAnything, kText},
     .signature = u"regexcheck(content,regex)",
     .example = u"regexcheck('I am 18 years old forever','.*')",
     .handler = regexCheckFn,
     .preset = presetFalse},
    {.name = u"Split",
     .arity = exactly(2),
     .checks = {kText, kText},
     .signature = u"Split(content,pattern)",
     .example = u"Split('123,456',',')",
     .handler = splitFn,
     .preset = presetEmptyList},
    {.name = u"Replace",
     .arity = exactly(3),
     .checks = {kText, kText, kText},
     .signature = u"replace(content,regex,replace)",
     .example = u"replace('abcdefg','b','k')",
     .handler = replaceFn},
};

}  // namespace

std::span<const FunctionSpec> regexFunctions() { return kTable; }

}  // namespace kw::functions
