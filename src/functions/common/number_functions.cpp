// ABS, FormatFloat, StrToFloat, Trunc and Random.
#include <cmath>
#include <random>

#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/common/number_format.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/values/error.hpp"
#include "kw/values/text_forms.hpp"

namespace kw::functions {
namespace {

// The result is set as a float whatever numeric kind the argument had, so an integer argument also
// comes back as a float.
void absValue(Call& call) { call.setFloat(std::fabs(call.number(0))); }

void formatFloatFn(Call& call) {
    std::u16string scratch;
    // The returned view may point into scratch, so scratch has to live until the text has been
    // built.
    std::u16string_view format = call.textView(0, scratch);
    double value = call.number(1);
    // An empty format needs its own path: formatFloat would see a section with no placeholders and
    // round to whole digits, writing 12.5 as 13.
    if (format.empty()) return call.setText(kw::values::floatToText(value));
    kw::values::TextBuilder out;
    formatFloat(out, format, value);
    call.set(out.take());
}

// StrToFloat: "." is the decimal separator; blanks around the number are allowed.
void strToFloat(Call& call) {
    std::u16string scratch;
    std::u16string_view s = call.textView(0, scratch);
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    // Empty or all-blank text gives 0 here and never reaches the parser. Only the space character
    // is trimmed above, so a tab is passed on.
    if (b == e) return call.setFloat(0);
    call.setFloat(kw::values::textToFloat(s.substr(b, e - b)));
}

// Whether v reads as an empty text; a number's text is never empty, so it is not written.
bool readsAsEmptyText(const Value& v) {
    switch (v.kind()) {
        case kw::values::kw_Integer:
        case kw::values::kw_Cardinal:
        case kw::values::kw_LargeInt:
        case kw::values::kw_Float:
        case kw::values::kw_Currency: return false;
        default: return v.GetText().empty();
    }
}

// Trunc: toward zero, kept to the low 32 bits.
void truncValue(Call& call) {
    if (readsAsEmptyText(call.arg(0))) return call.setInteger(0);
    double x = std::trunc(call.number(0));
    // The negated comparison also catches NaN. The bound lies just below 2^63, about 9.22e18, so
    // the int64_t cast below stays in range.
    if (!(std::fabs(x) < 9.2e18)) kw::values::raiseUtf8("EInvalidOp", "Invalid floating point operation");
    // Higher bits are dropped, not clamped: 4294967301.7 truncates to 2^32 + 5 and returns 5,
    // while 2147483648 returns -2147483648.
    call.setInteger(int32_t(uint32_t(uint64_t(int64_t(x)))));
}

// Random(n): 0 <= r < |n|; 0 for n = 0. One generator per thread, seeded once
// from the system's entropy source.
void randomValue(Call& call) {
    int64_t n = call.integer(0);
    uint64_t range = uint64_t(n < 0 ? -n : n);
    if (range == 0) return call.setInteger(0);
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both ends of the distribution are inclusive, hence range - 1: Random(-10) picks from 0 to 9.
    // A zero range must have returned earlier, since the subtraction would wrap.
    std::uniform_int_distribution<uint64_t> pick(0, range - 1);
    call.setInteger(int32_t(pick(generator)));
}

// The checks stand in argument order and must agree with the indexes the handlers read. The two
// Absorbed entries also name a fallback; the Wrapped ones have none.
constexpr FunctionSpec kTable[] = {
    {.name = u"ABS",
     .arity = exactly(1),
     .checks = {kNull | kNumber},
     .signature = u"abs(float)",
     .example = u"abs(-100.55)",
     .failure = FailureStyle::Wrapped,
     .handler = absValue},
    {.name = u"FormatFloat",
     .arity = exactly(2),
     .checks = {kText, kNumber},
     .signature = u"formatfloat(format,float)",
     .example = u"formatfloat('#,##0.#0',9999.99)",
     .failure = FailureStyle::Wrapped,
     .handler = formatFloatFn},
    {.name = u"StrToFloat",
     .arity = exactly(1),
     .checks = {kText | kNull},
     .signature = u"strtofloat(string)",
     .example = u"strtofloat('55.55')",
     .failure = FailureStyle::Absorbed,
     .handler = strToFloat,
     .fallback = presetZeroFloat},
    {.name = u"Trunc",
     .arity = exactly(1),
     .checks = {kNull | kNumber},
     .signature = u"trunc(float)",
     .example = u"trunc(55.55)",
     .failure = FailureStyle::Absorbed,
     .handler = truncValue,
     .fallback = presetZeroInteger},
    {.name = u"Random",
     .arity = exactly(1),
     .checks = {kInteger},
     .signature = u"random(integer)",
     .example = u"random(100)",
     .failure = FailureStyle::Wrapped,
     .handler = randomValue},
};

}  // namespace

std::span<const FunctionSpec> numberFunctions() { return kTable; }

}  // namespace kw::functions
