/*
 * Builds the values that functions hand back: a record holding texts as an array, a record with
 * one field per text, and fixed defaults written over an existing result. Both listRecord
 * overloads pass through makeList, and the presets other than presetNull pass a fresh value
 * through replace.
 */
#include "kw/functions/support/results.hpp"

#include "kw/values/array.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {

using kw::values::TKwArray;
using kw::values::TKwRecord;
using kw::values::TKwValue;
using kw::values::Value;

namespace {

constexpr char16_t kListField[] = u"r";

template <class Items>
Value makeList(Items&& items) {
    Value rec = Value::NewRecord();
    TKwArray* arr = rec.mutRecord()->NewArray(kListField);
    arr->reserve(items.size());
    for (auto& item : items) {
        // For the lvalue overload Items&& collapses to an lvalue reference, so the caller's texts
        // are left alone; for the rvalue overload each text is moved out. The std::move is needed
        // because item is itself an lvalue.
        if constexpr (std::is_rvalue_reference_v<Items&&>) arr->Add(Value::Text(std::move(item)));
        else arr->Add(Value::Text(item));
    }
    return rec;
}

void replace(TKwValue& result, Value v) {
    result.SetNull();
    result.Set(std::move(v));
}

}  // namespace

Value listRecord(const std::vector<std::u16string>& items) { return makeList(items); }
Value listRecord(std::vector<std::u16string>&& items) { return makeList(std::move(items)); }

// The texts a and b become field 0 holding a and field 1 holding b; an empty vector gives a record
// without fields.
Value numberedRecord(const std::vector<std::u16string>& items) {
    Value rec = Value::NewRecord();
    TKwRecord* r = rec.mutRecord();
    r->reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) r->AppendField(kw::values::intToText(int64_t(i)), Value::Text(items[i]));
    return rec;
}

void presetFalse(TKwValue& result) { replace(result, Value::Boolean(false)); }
void presetZeroInteger(TKwValue& result) { replace(result, Value::Integer(0)); }
void presetZeroFloat(TKwValue& result) { replace(result, Value::Float(0)); }
void presetMinusOne(TKwValue& result) { replace(result, Value::LargeInt(-1)); }
void presetZeroDateTime(TKwValue& result) { replace(result, Value::DateTime(0)); }
void presetMinusOneDateTime(TKwValue& result) { replace(result, Value::DateTime(-1)); }
void presetEmptyRecord(TKwValue& result) { replace(result, Value::NewRecord()); }
// Still has the array field, with no elements, unlike presetEmptyRecord.
void presetEmptyList(TKwValue& result) { replace(result, listRecord(std::vector<std::u16string>{})); }
void presetZeroText(TKwValue& result) { replace(result, Value::Text(u"0")); }
void presetNull(TKwValue& result) { result.SetNull(); }

}  // namespace kw::functions
