// TKwRecord: named fields in insertion order. Names are looked up ignoring ASCII
// letter case and keep the spelling of their first write. Fields are never
// removed: setting one to null keeps it, empty, in its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kw/values/name_index.hpp"
#include "kw/values/slot.hpp"
#include "kw/values/value.hpp"

namespace kw::values {

class TKwArray;
class TKwDataSet;
class TKwFunctionInfo;

class TKwRecord : public Object, public SlotAccessors<TKwRecord, std::u16string_view> {
public:
    struct Field {
        std::u16string name;
        uint32_t hash;
        Value value;
    };

    TKwRecord() : Object(kw_Record) {}
    TKwRecord(const TKwRecord& o) = default;
    static Ref<TKwRecord> create() { return makeRef<TKwRecord>(); }
    Ref<Object> clone() const override;

    // ---- fields -------------------------------------------------------------
    size_t Count() const noexcept { return fields_.size(); }
    size_t GetFieldCount() const noexcept { return fields_.size(); }
    // The i-th name (0-based); empty text for an index out of range.
    std::u16string GetFieldName(size_t i) const;
    using FieldList = std::vector<Field, BlockAllocator<Field>>;
    const FieldList& fields() const noexcept { return fields_; }
    // Index of the field or -1.
    int64_t IndexOf(const FieldKey& key) const noexcept;
    // The field's value, or nullptr when there is no such field.
    const Value* Find(const FieldKey& key) const noexcept;
    // Mutable access bypassing the replacement rule (for the script engine):
    // nullptr when there is no such field.
    Value* FindMut(const FieldKey& key) noexcept;
    // The field's slot, created empty at the end when missing ("Fields without a
    // name not allowed." for an empty name). Bypasses the replacement rule.
    Value& Ensure(const FieldKey& key);
    // The content, or the null value when missing or empty.
    const Value& Get(const FieldKey& key) const noexcept;
    const Value& Get(std::u16string_view name) const noexcept { return Get(FieldKey(name)); }
    // The content or nullptr (missing or empty field).
    const Value* GetObject(std::u16string_view name) const noexcept;

    // Writes under the replacement rule; a new name is appended; writing null to a
    // missing field creates it empty. Empty name:
    // "TKwRecord.SetObject: Fields without a name not allowed.".
    void Set(const FieldKey& key, Value v);
    void Set(std::u16string_view name, Value v) { Set(FieldKey(name), std::move(v)); }
    void SetVariantAt(std::u16string_view name, const KwVariant& v);
    // Overwrites without the replacement rule (creating the field when missing).
    void Put(const FieldKey& key, Value v);
    // Appends a field without looking for an existing one (the JSON reader keeps
    // duplicate keys this way).
    void AppendField(std::u16string name, Value v);
    // Appends the fields [first, last) in one step, keeping duplicates. Each
    // entry gives takeName() (a non-empty std::u16string), hash (its asciiIHash)
    // and value (moved from); the JSON reader computes both while it reads the
    // keys. Each field is made in place.
    template <class Entry>
    void appendFields(Entry* first, Entry* last) {
        fields_.reserve(fields_.size() + size_t(last - first));
        for (Entry* e = first; e != last; ++e) fields_.emplace_back(FieldOf<Entry>{*e});
        fieldsAppended();
    }
    // Detaches the content (the field stays, empty) and hands it to the caller.
    Value Take(const FieldKey& key);
    void reserve(size_t n) { fields_.reserve(n); }

    // ---- structured content -------------------------------------------------
    // nullptr for a missing or empty field; "Can not convert <class> to TKwRecord."
    // (TKwArray., TKwDataSet.) for other content. The non-const forms return the
    // field's own container (unshared), so writes through them change this record.
    const TKwRecord* GetRecord(std::u16string_view name) const;
    TKwRecord* GetRecord(std::u16string_view name);
    const TKwArray* GetArray(std::u16string_view name) const;
    TKwArray* GetArray(std::u16string_view name);
    const TKwDataSet* GetDataSet(std::u16string_view name) const;
    TKwDataSet* GetDataSet(std::u16string_view name);
    // Create an empty object in the field (replacement rule) and return it.
    TKwRecord* NewRecord(std::u16string_view name);
    TKwArray* NewArray(std::u16string_view name);
    TKwDataSet* NewDataSet(std::u16string_view name);
    TKwFunctionInfo* NewFunction(std::u16string_view name);
    Value& NewText(std::u16string_view name);  // the slot, holding an empty Text
    Value& NewValue(std::u16string_view name, Value v);

    // Auto-create: reading a record/array/dataset from a null field through the
    // non-const getters creates an empty one there. Off by default.
    bool GetAutoCreate() const noexcept { return autoCreate_; }
    void SetAutoCreate(bool on) noexcept { autoCreate_ = on; }

    // Fills an empty record with the fields of another (names, order, values);
    // "Can not merge objects. This Record already has data." otherwise.
    void CopyFrom(const TKwRecord& other);

    // Text form: "(" name=text items of the non-empty fields joined by "; " ")".
    std::u16string TextForm() const;
    void appendTextForm(std::u16string& out) const;

    // JSON: the text must start (after blanks) with "{" and is always read as a
    // record; nothing but blanks may follow. Throws the reader's messages.
    static Ref<TKwRecord> FromJSON(std::u16string_view json);
    static Ref<TKwRecord> FromJSON(std::string_view utf8Json);
    // Reads JSON into this record, which must have no fields yet:
    // "Can not merge Record data. TKwRecord object is already in use.".
    void LoadJSON(std::u16string_view json);
    void LoadJSON(std::string_view utf8Json);
    std::string toJSON() const;

protected:
    explicit TKwRecord(Kind kind) : Object(kind) {}
    void detachChildren(std::vector<const Object*>& dead) noexcept override;
    size_t findIndex(const FieldKey& key) const noexcept;
    size_t appendSlot(std::u16string name, uint32_t hash);
    size_t appendSlot(std::u16string_view name, uint32_t hash);

private:
    // Converts to the field itself (taking the entry's name and value), so that
    // emplace_back makes it in place.
    template <class Entry>
    struct FieldOf {
        Entry& entry;
        operator Field() const { return Field{entry.takeName(), entry.hash, std::move(entry.value)}; }  // NOLINT
    };
    void fieldsAppended();

    FieldList fields_;
    NameIndex index_;
    bool autoCreate_ = false;
};

}  // namespace kw::values
