// TKwDataSet: rows of named fields with column properties (type, size,
// required) and a current row. TKwDataRow is the row view (field list, rows and
// cell access at the current row) without navigation; TKwDataSet adds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kw/values/field_types.hpp"
#include "kw/values/name_index.hpp"
#include "kw/values/slot.hpp"
#include "kw/values/value.hpp"

namespace kw::values {

class TKwRecord;
class TKwArray;

class TKwDataRow : public Object, public SlotAccessors<TKwDataRow, std::u16string_view> {
public:
    struct FieldDef {
        std::u16string name;
        uint32_t hash;
        TKwFieldTypes type = ft_Unknown;
        int32_t size = 0;
        bool required = false;
    };
    // A row: absent (all cells null) or a list of cells in field order, which may
    // be shorter than the field list.
    struct Row {
        bool present = false;
        std::vector<Value, BlockAllocator<Value>> cells;
    };
    using RowList = std::vector<Row, BlockAllocator<Row>>;

    TKwDataRow(const TKwDataRow&) = default;
    Ref<Object> clone() const override;

    // A bare row view refuses these ("Clear method not available for TKwDataRow",
    // "GetType ...", "TypeCheck ...").
    virtual void Clear();
    virtual Kind GetType() const;
    virtual bool TypeCheck(Kind asked) const;

    // ---- fields -------------------------------------------------------------
    size_t GetFieldCount() const noexcept { return fields_.size(); }
    std::u16string GetFieldName(size_t i) const;  // empty out of range
    const std::vector<FieldDef>& fieldDefs() const noexcept { return fields_; }
    int64_t FieldIndex(const FieldKey& key) const noexcept;  // -1 when missing
    TKwFieldTypes GetFieldType(std::u16string_view name) const noexcept;
    int32_t GetFieldSize(std::u16string_view name) const noexcept;
    bool GetFieldRequired(std::u16string_view name) const noexcept;
    // Add the field when new, then set the property. Empty name:
    // "Can not set field type without field name." / "... field size ..." /
    // "Can not set required property for field without a field name.".
    void SetFieldType(std::u16string_view name, TKwFieldTypes t);
    void SetFieldSize(std::u16string_view name, int32_t size);
    void SetFieldRequired(std::u16string_view name, bool required);
    void SetField(std::u16string_view name, TKwFieldTypes t, int32_t size, bool required);
    // Adds a field (no lookup; the JSON reader uses it), returning its index.
    size_t AppendFieldDef(FieldDef def);

    // ---- rows ---------------------------------------------------------------
    int64_t GetRowCount() const noexcept { return int64_t(rows_.size()); }
    bool Empty() const noexcept { return rows_.empty(); }
    int32_t GetRow() const noexcept { return row_; }
    const RowList& rows() const noexcept { return rows_; }
    // Appends a row (the JSON reader and database layer build datasets this way).
    void AppendRow(Row row);

    // ---- cells at the current row ---------------------------------------------
    // Null when there are no rows, the row is out of range or absent, or the
    // field does not exist.
    const Value& Get(const FieldKey& key) const noexcept;
    const Value& Get(std::u16string_view name) const noexcept { return Get(FieldKey(name)); }
    const Value* GetObject(std::u16string_view name) const noexcept;
    const Value& Cell(int64_t row, size_t field) const noexcept;
    // A non-null write adds the field when new, appends absent rows up to the
    // current row, makes an absent row present, stores the value (replacement
    // rule) and sets an unknown field type from the value's kind. A null write to
    // a missing field or row changes nothing. Row < 0:
    // "TKwDataSet.SetObject: Row index beyond Bof."; empty name:
    // "TKwDataSet.SetObject: Fields without a name not allowed. Set Field Data by using a Field Name.".
    void Set(const FieldKey& key, Value v);
    void Set(std::u16string_view name, Value v) { Set(FieldKey(name), std::move(v)); }
    void SetVariantAt(std::u16string_view name, const KwVariant& v);

    const TKwRecord* GetRecord(std::u16string_view name) const;
    const TKwArray* GetArray(std::u16string_view name) const;
    const class TKwDataSet* GetDataSet(std::u16string_view name) const;

    // Text form: one "(name=text; ...)" per row joined by "\r\n"; "" when empty.
    std::u16string TextForm() const;
    void appendTextForm(std::u16string& out) const;

protected:
    explicit TKwDataRow(Kind kind) : Object(kind) {}
    void detachChildren(std::vector<const Object*>& dead) noexcept override;
    size_t ensureField(const FieldKey& key);
    void clearAll() noexcept;

    std::vector<FieldDef> fields_;
    NameIndex index_;
    RowList rows_;
    int32_t row_ = 0;
};

class TKwDataSet final : public TKwDataRow {
public:
    TKwDataSet() : TKwDataRow(kw_DataSet) {}
    TKwDataSet(const TKwDataSet&) = default;
    static Ref<TKwDataSet> create() { return makeRef<TKwDataSet>(); }
    Ref<Object> clone() const override;

    void Clear() override;  // removes all fields, column properties and rows
    Kind GetType() const override { return kw_DataSet; }
    bool TypeCheck(Kind asked) const override { return kindAccepts(kw_DataSet, asked); }

    // ---- navigation (see the table of operations) -------------------------------
    // n < -1: "Can not move to a Row beyond Bof, index out of bounds.".
    void SetRow(int32_t n);
    void First() noexcept { row_ = 0; }
    void Last() noexcept { row_ = rows_.empty() ? 0 : int32_t(rows_.size() - 1); }
    void Next() noexcept {
        if (row_ < GetRowCount()) ++row_;
    }
    void Prior() noexcept {
        if (row_ >= 0) --row_;
    }
    bool Bof() const noexcept { return rows_.empty() || row_ < 0; }
    bool Eof() const noexcept { return rows_.empty() || row_ >= GetRowCount(); }
    // Absent row at the current position (row < 0 becomes 0; beyond the end,
    // absent rows are appended until the current row exists).
    void Insert();
    void Append();
    // "Can not delete a row before first row." / "Can not delete a row after last row.".
    void Delete();
    // Into an empty dataset only: "Can not merge DataSets. This DataSet already has data assigned.".
    void CopyFrom(const TKwDataSet& other);

    std::string toJSON() const;
    // Reads the dataset form into this dataset, which must be empty:
    // "Can not merge DataSet data. TKwDataSet object is already in use.".
    void LoadJSON(std::u16string_view json);
    void LoadJSON(std::string_view utf8Json);
};

}  // namespace kw::values
