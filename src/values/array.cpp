// TKwArray: slots indexed from 0, growing on write.
#include "kw/values/array.hpp"

#include "container_text.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/variant.hpp"

namespace kw::values {

namespace {
[[noreturn]] void negativeIndex() { raiseUtf8("TKwArray.SetObject: index lower than 0 (zero) not allowed."); }
}  // namespace

Ref<Object> TKwArray::clone() const { return makeRef<TKwArray>(*this); }

void TKwArray::detachChildren(std::vector<const Object*>& dead) noexcept {
    for (auto& v : items_) dropChild(v.detachObject(), dead);
}

// A slot holding null is reported as nullptr, whereas FindMut returns a pointer to such a slot.
const Value* TKwArray::GetObject(int64_t i) const noexcept {
    const Value& v = Get(i);
    return v.isNull() ? nullptr : &v;
}

// The sign test has to come before the cast, since a negative index would turn into a huge size_t.
Value* TKwArray::FindMut(int64_t i) noexcept { return i >= 0 && i < Count() ? &items_[size_t(i)] : nullptr; }

// Makes slot i exist, filling the gap with nulls: with Count 2, grow(5) gives Count 6 and slots 2
// to 4 null. The returned reference lasts only until the array is next resized.
Value& TKwArray::grow(int64_t i) {
    if (i < 0) negativeIndex();
    if (i >= Count()) items_.resize(size_t(i) + 1);
    return items_[size_t(i)];
}

// Writing null never lengthens the array and skips the replacement rule that assignSlot applies to
// other values. Past the end it does nothing, on the last slot it removes that slot, and elsewhere
// it blanks the slot so later indexes stay put.
void TKwArray::Set(int64_t i, Value v) {
    if (i < 0) negativeIndex();
    if (v.isNull()) {
        if (i >= Count()) return;
        // Just one slot goes, even if nulls precede it: [a, null, b] becomes [a, null] with Count
        // 2.
        if (i == Count() - 1) items_.pop_back();
        else items_[size_t(i)] = Value();
        return;
    }
    if (i >= Count()) {
        grow(i) = std::move(v);
        return;
    }
    assignSlot(items_[size_t(i)], std::move(v), SlotContext{SlotContext::ArrayElement, {}, i});
}

void TKwArray::SetVariantAt(int64_t i, const KwVariant& v) {
    if (i < 0) negativeIndex();
    if (i >= Count()) {
        Value nv = Value::FromVariant(v);
        // A variant that converts to null must not lengthen the array, matching Set.
        if (!nv.isNull()) grow(i) = std::move(nv);
        return;
    }
    assignSlotVariant(items_[size_t(i)], v);
}

// Unlike Set, this overwrites whatever is in the slot without the replacement rule, and a null
// past the end does grow the array.
void TKwArray::Put(int64_t i, Value v) { grow(i) = std::move(v); }

// The slot itself stays, so Count and the other indexes do not change; an index out of range
// yields null.
Value TKwArray::Take(int64_t i) {
    Value* v = FindMut(i);
    return v ? std::move(*v) : Value();
}

const TKwRecord* TKwArray::GetRecord(int64_t i) const { return Get(i).GetRecord(); }
const TKwArray* TKwArray::GetArray(int64_t i) const { return Get(i).GetArray(); }
const TKwDataSet* TKwArray::GetDataSet(int64_t i) const { return Get(i).GetDataSet(); }

namespace {
// Shared body of the mutable getters: mut reads the slot as the wanted type and make builds an
// empty container for a missing or null slot.
template <class T>
T* structuredAt(TKwArray& a, int64_t i, bool autoCreate, T* (Value::*mut)(), Value (*make)(), std::string_view target) {
    Value* slot = a.FindMut(i);
    if (!slot || slot->isNull()) {
        // A negative index returns nullptr here, because Put would raise on it.
        if (!autoCreate || i < 0) return nullptr;
        a.Put(i, make());
        // The slot is looked up again because Put may have resized items_, which leaves the
        // earlier pointer stale.
        return (a.FindMut(i)->*mut)();
    }
    // A null result means the slot holds some other kind, which is an error and is not
    // overwritten.
    if (T* p = (slot->*mut)()) return p;
    raiseUtf8("Can not convert " + std::string(slot->className()) + " to " + std::string(target) + ".");
}
}  // namespace

TKwRecord* TKwArray::GetRecord(int64_t i) {
    return structuredAt<TKwRecord>(*this, i, autoCreate_, &Value::mutRecord, &Value::NewRecord, "TKwRecord");
}
TKwArray* TKwArray::GetArray(int64_t i) {
    return structuredAt<TKwArray>(*this, i, autoCreate_, &Value::mutArray, &Value::NewArray, "TKwArray");
}
TKwDataSet* TKwArray::GetDataSet(int64_t i) {
    return structuredAt<TKwDataSet>(*this, i, autoCreate_, &Value::mutDataSet, &Value::NewDataSet, "TKwDataSet");
}

TKwRecord* TKwArray::NewRecord(int64_t i) {
    Set(i, Value::NewRecord());
    // FindMut cannot fail here: Set raises on a negative index and otherwise has stored a non-null
    // value at i. The new record then takes over this array's auto-create setting.
    TKwRecord* r = FindMut(i)->mutRecord();
    r->SetAutoCreate(autoCreate_);
    return r;
}
TKwArray* TKwArray::NewArray(int64_t i) {
    Set(i, Value::NewArray());
    TKwArray* a = FindMut(i)->mutArray();
    a->SetAutoCreate(autoCreate_);
    return a;
}
TKwDataSet* TKwArray::NewDataSet(int64_t i) {
    Set(i, Value::NewDataSet());
    return FindMut(i)->mutDataSet();
}
TKwFunctionInfo* TKwArray::NewFunction(int64_t i) {
    Set(i, Value::NewFunction());
    return FindMut(i)->mutFunction();
}

void TKwArray::CopyFrom(const TKwArray& other) {
    // Tested before the self check, so copying a non-empty array onto itself raises too.
    if (!items_.empty()) raiseUtf8("Can not merge Arrays. Data already assigned to this Array.");
    if (&other != this) items_ = other.items_;
}

void TKwArray::appendTextForm(std::u16string& out) const { appendContainerText(*this, out); }

std::u16string TKwArray::TextForm() const {
    std::u16string out;
    appendTextForm(out);
    return out;
}

Ref<TKwArray> TKwArray::FromJSON(std::u16string_view json) {
    Value v = readJSON(json, JsonTop::Array);
    // The Ref has to be made while v is still alive, since v holds the array until this function
    // returns.
    return Ref<TKwArray>(v.mutArray());
}
Ref<TKwArray> TKwArray::FromJSON(std::string_view utf8Json) {
    Value v = readJSON(utf8Json, JsonTop::Array);
    return Ref<TKwArray>(v.mutArray());
}

namespace {
// Reads into a separate value first, so arr is still empty if the text is rejected.
template <class Text>
void loadArray(TKwArray& arr, Text json) {
    if (arr.Count() != 0) raiseUtf8("Can not merge Array data. TKwArray object is already in use.");
    Value v = readJSON(json, JsonTop::Array);
    arr.CopyFrom(*v.asArray());
}
}  // namespace

void TKwArray::LoadJSON(std::u16string_view json) { loadArray(*this, json); }
void TKwArray::LoadJSON(std::string_view utf8Json) { loadArray(*this, utf8Json); }

std::string TKwArray::toJSON() const {
    std::string out;
    writeJSON(static_cast<const Object&>(*this), out);
    return out;
}

}  // namespace kw::values
