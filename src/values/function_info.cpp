// TKwFunctionInfo: parameter access over the "params" field.
#include "kw/values/function_info.hpp"

#include "kw/values/array.hpp"
#include "kw/values/error.hpp"

namespace kw::values {

namespace {
constexpr std::u16string_view kParams = u"params";
constexpr std::u16string_view kParamsCreated = u"PARAMS";  // the spelling the compiler uses
}  // namespace

Ref<Object> TKwFunctionInfo::clone() const { return makeRef<TKwFunctionInfo>(*this); }

const Value& TKwFunctionInfo::paramsField() const noexcept { return Get(FieldKey(kParams)); }

// A params field that holds a single value instead of an array counts as one parameter; an absent
// or null field counts as none.
int64_t TKwFunctionInfo::parCount() const noexcept {
    const Value& p = paramsField();
    if (p.isNull()) return 0;
    if (const TKwArray* a = p.asArray()) return a->Count();
    return 1;
}

// Follows the same reading as parCount: a lone value is reachable at index 0 only. The pointer
// refers into the stored field and isn't owned by the caller.
const Value* TKwFunctionInfo::GetParObject(int64_t i) const noexcept {
    const Value& p = paramsField();
    if (p.isNull()) return nullptr;
    if (const TKwArray* a = p.asArray()) return a->GetObject(i);
    return i == 0 ? &p : nullptr;
}

const Value& TKwFunctionInfo::GetPar(int64_t i) const noexcept {
    const Value* v = GetParObject(i);
    return v ? *v : nullValue();
}

// A parameter that isn't there matches kw_Null and no other kind.
bool TKwFunctionInfo::parCheckType(int64_t i, Kind asked) const noexcept {
    const Value* v = GetParObject(i);
    return v ? v->TypeCheck(asked) : asked == kw_Null;
}

// The typed getters read through GetPar, so a missing parameter is converted like a null value
// instead of failing on its index.
bool TKwFunctionInfo::GetParBoolean(int64_t i) const { return GetPar(i).GetBoolean(); }
int32_t TKwFunctionInfo::GetParInteger(int64_t i) const { return GetPar(i).GetInteger(); }
int64_t TKwFunctionInfo::GetParLargeInt(int64_t i) const { return GetPar(i).GetLargeInt(); }
double TKwFunctionInfo::GetParFloat(int64_t i) const { return GetPar(i).GetFloat(); }
double TKwFunctionInfo::GetParDateTime(int64_t i) const { return GetPar(i).GetDateTime(); }
std::u16string TKwFunctionInfo::GetParText(int64_t i) const { return GetPar(i).GetText(); }
Bytes TKwFunctionInfo::GetParByteArray(int64_t i) const { return GetPar(i).GetByteArray(); }
const TKwRecord* TKwFunctionInfo::GetParRecord(int64_t i) const { return GetPar(i).GetRecord(); }
const TKwArray* TKwFunctionInfo::GetParArray(int64_t i) const { return GetPar(i).GetArray(); }

// Brings the params field into array form before any write: a missing or null field becomes an
// empty array, and a lone value becomes the first element of a new one, so index 0 still finds it.
TKwArray* TKwFunctionInfo::Par() {
    Value* p = FindMut(FieldKey(kParams));
    if (!p) {
        Put(FieldKey(kParamsCreated), Value::NewArray());
        // The field was stored as "PARAMS" but is fetched as "params", so this depends on FieldKey
        // matching without regard to case; otherwise the result would be null and dereferenced
        // here.
        return FindMut(FieldKey(kParams))->mutArray();
    }
    if (p->isNull()) {
        *p = Value::NewArray();
    } else if (p->kind() != kw_Array) {
        Value single = std::move(*p);  // moved, not copied
        Value arr = Value::NewArray();
        arr.mutArray()->Add(std::move(single));
        *p = std::move(arr);
    }
    return p->mutArray();
}

// Par() runs first, so the field is turned into an array even when Set then rejects a negative
// index.
void TKwFunctionInfo::SetPar(int64_t i, Value v) { Par()->Set(i, std::move(v)); }
void TKwFunctionInfo::SetParInteger(int64_t i, int32_t v) { SetPar(i, Value::Integer(v)); }
void TKwFunctionInfo::SetParText(int64_t i, std::u16string v) { SetPar(i, Value::Text(std::move(v))); }

}  // namespace kw::values
