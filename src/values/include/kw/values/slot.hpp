// The rules shared by every container slot (the holder's one slot, a record
// field, an array element, a dataset cell), and the typed accessors built on a
// container's Get(key)/Set(key, value).
//
// Replacement rule: a slot that is null or holds a simple value takes any new
// content; a slot holding a record, array, dataset or call record refuses any
// different content (it must be set to null first); giving a slot the object it
// already holds does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::values {

// Who owns a slot, for the refusal message.
struct SlotContext {
    enum Owner { Holder, RecordField, ArrayElement } owner = Holder;
    std::u16string_view name;  // RecordField: the field name
    int64_t index = 0;         // ArrayElement: the index
};

// Stores v in slot under the replacement rule, or throws the refusal message of
// the slot's owner, leaving the slot unchanged:
//   holder: "Value of type <class> allready assigned.\r\nSet to NULL before assigning a different object."
//   field:  "Value of type <class> allready assigned to \"<name>\".\r\nSet [<name>] to NULL before ..."
//   array:  "Value of type <class> allready assigned at index <i>.\r\nSet [<i>] to NULL before ..."
void assignSlot(Value& slot, Value v, const SlotContext& ctx);
// True when assignSlot would accept v.
bool slotAccepts(const Value& slot, const Value& v) noexcept;
// The variant write: overwrites unless the slot holds a structured value
// ("Value already assigned. Set to NULL before assigning another value.").
void assignSlotVariant(Value& slot, const KwVariant& v);

// Typed reads and writes by key, for a container that offers
//   const Value& Get(Key) const;   void Set(Key, Value);   void SetVariantAt(Key, const KwVariant&)
template <class Derived, class Key>
class SlotAccessors {
public:
    bool GetBoolean(Key k) const { return self().Get(k).GetBoolean(); }
    int32_t GetInteger(Key k) const { return self().Get(k).GetInteger(); }
    uint32_t GetCardinal(Key k) const { return self().Get(k).GetCardinal(); }
    int64_t GetLargeInt(Key k) const { return self().Get(k).GetLargeInt(); }
    int64_t GetOID(Key k) const { return self().Get(k).GetOID(); }
    double GetFloat(Key k) const { return self().Get(k).GetFloat(); }
    KwCurrency GetCurrency(Key k) const { return self().Get(k).GetCurrency(); }
    double GetDateTime(Key k) const { return self().Get(k).GetDateTime(); }
    std::u16string GetText(Key k) const { return self().Get(k).GetText(); }
    std::u16string GetString(Key k) const { return self().Get(k).GetString(); }
    std::u16string GetWideString(Key k) const { return self().Get(k).GetWideString(); }
    Bytes GetByteArray(Key k) const { return self().Get(k).GetByteArray(); }
    Kind GetValueType(Key k) const { return self().Get(k).kind(); }
    bool GetNull(Key k) const { return self().Get(k).isNull(); }
    // Kind check of the content; a missing or empty slot passes only kw_Null.
    bool CheckType(Key k, Kind asked) const { return self().Get(k).TypeCheck(asked); }

    void SetNull(Key k) { mut().Set(k, Value()); }
    void SetBoolean(Key k, bool v) { mut().Set(k, Value::Boolean(v)); }
    void SetInteger(Key k, int32_t v) { mut().Set(k, Value::Integer(v)); }
    void SetCardinal(Key k, uint32_t v) { mut().Set(k, Value::Cardinal(v)); }
    void SetLargeInt(Key k, int64_t v) { mut().Set(k, Value::LargeInt(v)); }
    void SetOID(Key k, int64_t v) { mut().Set(k, Value::OID(v)); }
    void SetFloat(Key k, double v) { mut().Set(k, Value::Float(v)); }
    void SetCurrency(Key k, KwCurrency v) { mut().Set(k, Value::Currency(v)); }
    void SetDateTime(Key k, double v) { mut().Set(k, Value::DateTime(v)); }
    void SetText(Key k, std::u16string v) { mut().Set(k, Value::Text(std::move(v))); }
    void SetString(Key k, std::u16string v) { mut().Set(k, Value::String(std::move(v))); }
    void SetWideString(Key k, std::u16string v) { mut().Set(k, Value::WideString(std::move(v))); }
    void SetVarName(Key k, std::u16string v) { mut().Set(k, Value::VarName(std::move(v))); }
    void SetByteArray(Key k, Bytes v) { mut().Set(k, Value::ByteArray(std::move(v))); }
    // Stores a copy of the stream with the same position.
    void SetByteStream(Key k, const StreamObject& s) { mut().Set(k, Value::ByteStream(s.bytes, s.position)); }
    void SetException(Key k, int32_t code, std::u16string msg, Value data = Value()) {
        mut().Set(k, Value::Exception(code, std::move(msg), std::move(data)));
    }
    // Hands an existing value to the slot (shared, copy-on-write; behaves as a
    // deep copy). Replacement rule applies.
    void SetAsObject(Key k, Value v) { mut().Set(k, std::move(v)); }
    void SetVariant(Key k, const KwVariant& v) { mut().SetVariantAt(k, v); }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
    Derived& mut() { return static_cast<Derived&>(*this); }
};

}  // namespace kw::values
