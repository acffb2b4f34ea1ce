// TKwArray: an ordered list of slots indexed from 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kw/values/slot.hpp"
#include "kw/values/value.hpp"

namespace kw::values {

class TKwRecord;
class TKwDataSet;
class TKwFunctionInfo;

class TKwArray final : public Object, public SlotAccessors<TKwArray, int64_t> {
public:
    TKwArray() : Object(kw_Array) {}
    TKwArray(const TKwArray& o) = default;
    static Ref<TKwArray> create() { return makeRef<TKwArray>(); }
    Ref<Object> clone() const override;

    int64_t Count() const noexcept { return int64_t(items_.size()); }
    int64_t GetFieldCount() const noexcept { return Count(); }
    using ItemList = std::vector<Value, BlockAllocator<Value>>;
    const ItemList& items() const noexcept { return items_; }
    // The content at i, or the null value for an index out of range or an empty slot.
    const Value& Get(int64_t i) const noexcept { return i >= 0 && i < Count() ? items_[size_t(i)] : nullValue(); }
    const Value* GetObject(int64_t i) const noexcept;  // nullptr when empty/out of range
    // Mutable slot without the replacement rule, nullptr out of range (engine use).
    Value* FindMut(int64_t i) noexcept;

    // Write under the replacement rule. An index at or beyond Count first appends
    // empty slots; null beyond Count does nothing; null in the last slot removes
    // that slot (once); a negative index fails with
    // "TKwArray.SetObject: index lower than 0 (zero) not allowed.".
    void Set(int64_t i, Value v);
    void SetVariantAt(int64_t i, const KwVariant& v);
    // Overwrites without the replacement rule, growing as Set does.
    void Put(int64_t i, Value v);
    // Appends one slot (any content, null included).
    void Add(Value v) { items_.push_back(std::move(v)); }
    void reserve(size_t n) { items_.reserve(n); }
    // Drops every slot, keeping the storage (the engine reuses argument arrays).
    void clear() noexcept { items_.clear(); }
    // Detaches the content of slot i (leaving it empty) and returns it.
    Value Take(int64_t i);

    // Structured content of slot i, as for records.
    const TKwRecord* GetRecord(int64_t i) const;
    TKwRecord* GetRecord(int64_t i);
    const TKwArray* GetArray(int64_t i) const;
    TKwArray* GetArray(int64_t i);
    const TKwDataSet* GetDataSet(int64_t i) const;
    TKwDataSet* GetDataSet(int64_t i);
    TKwRecord* NewRecord(int64_t i);
    TKwArray* NewArray(int64_t i);
    TKwDataSet* NewDataSet(int64_t i);
    TKwFunctionInfo* NewFunction(int64_t i);

    bool GetAutoCreate() const noexcept { return autoCreate_; }
    void SetAutoCreate(bool on) noexcept { autoCreate_ = on; }

    // Into an empty array only: "Can not merge Arrays. Data already assigned to this Array.".
    void CopyFrom(const TKwArray& other);

    // Text form: the texts of all elements concatenated.
    std::u16string TextForm() const;
    void appendTextForm(std::u16string& out) const;

    static Ref<TKwArray> FromJSON(std::u16string_view json);
    static Ref<TKwArray> FromJSON(std::string_view utf8Json);
    // Into an empty array only: "Can not merge Array data. TKwArray object is already in use.".
    void LoadJSON(std::u16string_view json);
    void LoadJSON(std::string_view utf8Json);
    std::string toJSON() const;

protected:
    void detachChildren(std::vector<const Object*>& dead) noexcept override;

private:
    Value& grow(int64_t i);
    ItemList items_;
    bool autoCreate_ = false;
};

}  // namespace kw::values
