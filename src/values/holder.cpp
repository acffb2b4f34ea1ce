// TKwValue: the one-slot holder.
#include "kw/values/holder.hpp"

#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/variant.hpp"

namespace kw::values {

// Never returns, since raiseUtf8 throws. The record, array and dataset getters depend on that:
// they have no return statement after calling it.
void TKwValue::unable(std::string_view target) const {
    raiseUtf8("Unable to convert " + std::string(v_.className()) + " to " + std::string(target) + ".");
}

// The scalar getters refuse structured content before converting, so the error names the held
// class and the requested type. Anything else, null included, is left to the conversion in Value.
bool TKwValue::GetBoolean() const {
    if (v_.isStructured()) unable("Boolean");
    return v_.GetBoolean();
}
int32_t TKwValue::GetInteger() const {
    if (v_.isStructured()) unable("Integer");
    return v_.GetInteger();
}
uint32_t TKwValue::GetCardinal() const {
    // The unsigned and 64-bit getters also report "Integer" as the target, so the message doesn't
    // tell which of them was called.
    if (v_.isStructured()) unable("Integer");
    return v_.GetCardinal();
}
int64_t TKwValue::GetLargeInt() const {
    if (v_.isStructured()) unable("Integer");
    return v_.GetLargeInt();
}
double TKwValue::GetFloat() const {
    if (v_.isStructured()) unable("Float");
    return v_.GetFloat();
}
KwCurrency TKwValue::GetCurrency() const {
    if (v_.isStructured()) unable("Currency");
    return v_.GetCurrency();
}
double TKwValue::GetDateTime() const {
    if (v_.isStructured()) unable("TDateTime");
    return v_.GetDateTime();
}
Bytes TKwValue::GetByteArray() const {
    if (v_.isStructured()) unable("KwByteArray");
    return v_.GetByteArray();
}
KwVariant TKwValue::GetVariant() const {
    if (v_.isStructured()) unable("Variant");
    return v_.GetVariant();
}

// Null content gives nullptr without an error, while content of another kind throws, so callers
// must still test the result. The array and dataset getters follow the same pattern.
const TKwRecord* TKwValue::GetRecord() const {
    if (v_.isNull()) return nullptr;
    if (const TKwRecord* r = v_.asRecord()) return r;
    unable("TKwRecord");
}
// The mutable overload goes through mutRecord, so that changes made through the pointer reach the
// held value.
TKwRecord* TKwValue::GetRecord() {
    if (v_.isNull()) return nullptr;
    if (TKwRecord* r = v_.mutRecord()) return r;
    unable("TKwRecord");
}
const TKwArray* TKwValue::GetArray() const {
    if (v_.isNull()) return nullptr;
    if (const TKwArray* a = v_.asArray()) return a;
    unable("TKwArray");
}
TKwArray* TKwValue::GetArray() {
    if (v_.isNull()) return nullptr;
    if (TKwArray* a = v_.mutArray()) return a;
    unable("TKwArray");
}
const TKwDataSet* TKwValue::GetDataSet() const {
    if (v_.isNull()) return nullptr;
    if (const TKwDataSet* d = v_.asDataSet()) return d;
    unable("TKwDataSet");
}
TKwDataSet* TKwValue::GetDataSet() {
    if (v_.isNull()) return nullptr;
    if (TKwDataSet* d = v_.mutDataSet()) return d;
    unable("TKwDataSet");
}

// Writes go through assignSlot, with a context marking this slot as a holder, instead of assigning
// v_ directly.
void TKwValue::Set(Value v) { assignSlot(v_, std::move(v), SlotContext{SlotContext::Holder, {}, 0}); }
void TKwValue::SetVariant(const KwVariant& v) { assignSlotVariant(v_, v); }

TKwRecord* TKwValue::NewRecord() {
    Set(Value::NewRecord());
    // The value was moved into the slot, so the pointer is read back from v_. The holder keeps
    // ownership, and the same applies to the other New methods.
    return v_.mutRecord();
}
TKwArray* TKwValue::NewArray() {
    Set(Value::NewArray());
    return v_.mutArray();
}
TKwDataSet* TKwValue::NewDataSet() {
    Set(Value::NewDataSet());
    return v_.mutDataSet();
}
TKwFunctionInfo* TKwValue::NewFunction(std::u16string name) {
    Set(Value::NewFunction(std::move(name)));
    return v_.mutFunction();
}

void TKwValue::CopyFrom(const TKwValue& other) {
    // Copying works only into a null holder; existing content is neither merged nor replaced.
    if (!v_.isNull()) raiseUtf8("Can not merge objects. This Value Object already has data.");
    v_ = other.v_;
}

void TKwValue::LoadJSON(std::u16string_view json) {
    // Checked before parsing, so a holder in use is reported even when the text is malformed. If
    // readJSON throws, v_ is still null and the load can be tried again.
    if (!v_.isNull()) raiseUtf8("Can not merge data. TKwValue object is already in use.");
    v_ = readJSON(json, JsonTop::Value);
}
void TKwValue::LoadJSON(std::string_view utf8Json) {
    if (!v_.isNull()) raiseUtf8("Can not merge data. TKwValue object is already in use.");
    v_ = readJSON(utf8Json, JsonTop::Value);
}

// Constructs a new holder from the parsed value, so the in-use check of LoadJSON isn't needed.
TKwValue TKwValue::FromJSON(std::u16string_view json) { return TKwValue(readJSON(json, JsonTop::Value)); }
TKwValue TKwValue::FromJSON(std::string_view utf8Json) { return TKwValue(readJSON(utf8Json, JsonTop::Value)); }

}  // namespace kw::values
