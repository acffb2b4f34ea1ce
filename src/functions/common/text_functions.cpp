// Copy, Length, Pos, LowerCase, UpperCase, Trim, QuotedStr and Sort.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <set>

#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/values/text_builder.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

using kw::values::kw_Text;

// Copy(content, loc, count): at most count code units from position loc (1-based).
void copyText(Call& call) {
    std::u16string scratch;
    std::u16string_view content = call.textView(0, scratch);
    int64_t loc = call.integer(1);
    int64_t count = call.integer(2);
    if (loc < 1) loc = 1;
    if (count <= 0 || loc > int64_t(content.size())) return call.setTextCopy({});
    call.setTextCopy(content.substr(size_t(loc - 1), size_t(count)));
}

void length(Call& call) {
    std::u16string scratch;
    call.setInteger(int32_t(call.wholeTextView(scratch).size()));
}

// Pos(substring, content): 1-based position of the first occurrence, 0 when none.
void pos(Call& call) {
    std::u16string scratch0, scratch1;
    std::u16string_view sub = call.textView(0, scratch0);
    std::u16string_view content = call.textView(1, scratch1);
    size_t at = sub.empty() ? std::u16string_view::npos : content.find(sub);
    call.setInteger(at == std::u16string_view::npos ? 0 : int32_t(at + 1));
}

// The whole text with every character passed through map, as the result.
template <class Map>
void setMappedWholeText(Call& call, Map map) {
    std::u16string scratch;
    kw::values::TextBuilder out;
    for (char16_t c : call.wholeTextView(scratch)) out.push_back(map(c));
    call.set(out.take());
}

void lowerCase(Call& call) {
    setMappedWholeText(call, [](char16_t c) { return kw::values::asciiLower(c); });
}
void upperCase(Call& call) {
    setMappedWholeText(call, [](char16_t c) { return kw::values::asciiUpper(c); });
}

// Trim: drops leading and trailing characters up to U+0020.
void trim(Call& call) {
    std::u16string scratch;
    std::u16string_view s = call.wholeTextView(scratch);
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    call.setTextCopy(s.substr(b, e - b));
}

void quotedStr(Call& call) {
    std::u16string scratch;
    call.setText(kw::functions::quoted(call.wholeTextView(scratch)));
}

// Case-insensitive order: Unicode case folding, then code points.
struct CaseInsensitiveLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        UErrorCode status = U_ZERO_ERROR;
        return u_strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), U_FOLD_CASE_DEFAULT,
                                &status) < 0;
    }
};

// Sort(s1, ..., sn): the texts sorted ignoring case; of texts that compare
// equal the first one given stays.
void sortTexts(Call& call) {
    std::set<std::u16string, CaseInsensitiveLess> sorted;
    for (int64_t i = 0, n = call.count(); i < n; ++i) sorted.insert(call.text(i));
    std::vector<std::u16string> items(sorted.begin(), sorted.end());
    call.set(listRecord(std::move(items)));
}

constexpr FunctionSpec kTable[] = {
    {.name = u"Copy",
     .arity = exactly(3),
     .checks = {kText, kInteger, kInteger},
     .signature = u"copy(content,loc,count)",
     .example = u"copy('123456',2,3)",
     .handler = copyText},
    {.name = u"Length", .style = ArgStyle::WholeText, .handler = length},
    {.name = u"Pos",
     .label = u"POS",
     .arity = exactly(2),
     .checks = {kText, kText},
     .signature = u"pos(substring,content)",
     .example = u"pos('3','123456')",
     .handler = pos},
    {.name = u"LowerCase", .style = ArgStyle::WholeText, .handler = lowerCase},
    {.name = u"UpperCase", .style = ArgStyle::WholeText, .handler = upperCase},
    {.name = u"Trim", .style = ArgStyle::WholeText, .handler = trim},
    {.name = u"QuotedStr", .style = ArgStyle::WholeText, .handler = quotedStr},
    {.name = u"Sort",
     .arity = atLeast(1),
     .checks = {kText},
     .signature = u"Sort(str1,str2,...,str n)",
     .example = u"Sort('key','123')",
     .handler = sortTexts,
     .preset = presetEmptyList},
};

}  // namespace

std::span<const FunctionSpec> textFunctions() { return kTable; }

}  // namespace kw::functions
