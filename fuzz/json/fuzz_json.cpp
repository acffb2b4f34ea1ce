// Feeds arbitrary bytes, as UTF-8, to the JSON readers. Whatever a reader
// accepts must write back to JSON that reads again, and that second reading
// must write the very same text (the writer's output is a fixed point). The
// reader of UTF-16 text, given the same input decoded, must read the same value
// (the UTF-8 reader's fast paths for keys and strings have no UTF-16 twin).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kw/values/values.hpp"

using namespace kw::values;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

void roundTrip(const Value& v) {
    std::string first = v.toJSON();
    Value again;
    try {
        again = readJSON(std::string_view(first));
    } catch (const KwError&) {
        check(false);  // the writer produced text the reader refuses
    }
    check(again.toJSON() == first);
    (void)v.GetText();
    (void)v.toCode();
    check(v.codeEquals(v));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        TKwValue holder = TKwValue::FromJSON(text);
        roundTrip(holder.Get());
        const std::u16string wide = utf8ToUtf16(text);
        Value same;
        try {
            same = readJSON(std::u16string_view(wide));
        } catch (const KwError&) {
            check(false);  // accepted as UTF-8, refused as UTF-16
        }
        check(same.toJSON() == holder.Get().toJSON());
    } catch (const KwError&) {
    }
    try {
        Ref<TKwRecord> rec = TKwRecord::FromJSON(text);
        roundTrip(Value::fromObject(rec));
    } catch (const KwError&) {
    }
    return 0;
}
