// TKwDataRow / TKwDataSet: field list with column properties, rows of cells and
// a current row.
#include "kw/values/dataset.hpp"

#include "container_text.hpp"
#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/variant.hpp"

namespace kw::values {

Ref<Object> TKwDataRow::clone() const { return makeRef<TKwDataRow>(*this); }
Ref<Object> TKwDataSet::clone() const { return makeRef<TKwDataSet>(*this); }

void TKwDataRow::detachChildren(std::vector<const Object*>& dead) noexcept {
    for (auto& r : rows_)
        for (auto& c : r.cells) dropChild(c.detachObject(), dead);
}

void TKwDataRow::Clear() { raiseUtf8("Clear method not available for TKwDataRow"); }
Kind TKwDataRow::GetType() const { raiseUtf8("GetType method not available for TKwDataRow"); }
bool TKwDataRow::TypeCheck(Kind) const { raiseUtf8("TypeCheck method not available for TKwDataRow"); }

std::u16string TKwDataRow::GetFieldName(size_t i) const {
    return i < fields_.size() ? fields_[i].name : std::u16string();
}

// The index works with positions in fields_ and asks for names and hashes through the callbacks,
// so it has to be kept in step whenever fields_ changes.
int64_t TKwDataRow::FieldIndex(const FieldKey& key) const noexcept {
    size_t i = index_.find(
        key, fields_.size(), [this](size_t k) -> std::u16string_view { return fields_[k].name; },
        [this](size_t k) { return fields_[k].hash; });
    return i == NameIndex::kNotFound ? -1 : int64_t(i);
}

// The hash is computed here from the name, so whatever def.hash held is replaced. The index is
// told of the new field only after the push, when its callback can read it.
size_t TKwDataRow::AppendFieldDef(FieldDef def) {
    def.hash = asciiIHash(def.name);
    fields_.push_back(std::move(def));
    index_.added(fields_.size(), [this](size_t k) { return fields_[k].hash; });
    return fields_.size() - 1;
}

// Finds the field or appends one with default properties. This is how setting a property or a cell
// under a new name creates the column.
size_t TKwDataRow::ensureField(const FieldKey& key) {
    int64_t i = FieldIndex(key);
    if (i >= 0) return size_t(i);
    FieldDef d;
    d.name = std::u16string(key.name);
    return AppendFieldDef(std::move(d));
}

// An unknown name gives ft_Unknown, the same answer as a column that has no type yet.
TKwFieldTypes TKwDataRow::GetFieldType(std::u16string_view name) const noexcept {
    int64_t i = FieldIndex(FieldKey(name));
    return i < 0 ? ft_Unknown : fields_[size_t(i)].type;
}
int32_t TKwDataRow::GetFieldSize(std::u16string_view name) const noexcept {
    int64_t i = FieldIndex(FieldKey(name));
    return i < 0 ? 0 : fields_[size_t(i)].size;
}
bool TKwDataRow::GetFieldRequired(std::u16string_view name) const noexcept {
    int64_t i = FieldIndex(FieldKey(name));
    return i < 0 ? false : fields_[size_t(i)].required;
}

void TKwDataRow::SetFieldType(std::u16string_view name, TKwFieldTypes t) {
    if (name.empty()) raiseUtf8("Can not set field type without field name.");
    fields_[ensureField(FieldKey(name))].type = t;
}
void TKwDataRow::SetFieldSize(std::u16string_view name, int32_t size) {
    if (name.empty()) raiseUtf8("Can not set field size without field name.");
    fields_[ensureField(FieldKey(name))].size = size;
}
void TKwDataRow::SetFieldRequired(std::u16string_view name, bool required) {
    if (name.empty()) raiseUtf8("Can not set required property for field without a field name.");
    fields_[ensureField(FieldKey(name))].required = required;
}
// The first call creates the column if needed and the others find it. An empty name raises in the
// first call, before anything has changed.
void TKwDataRow::SetField(std::u16string_view name, TKwFieldTypes t, int32_t size, bool required) {
    SetFieldType(name, t);
    SetFieldSize(name, size);
    SetFieldRequired(name, required);
}

void TKwDataRow::AppendRow(Row row) { rows_.push_back(std::move(row)); }

// Absent rows, rows shorter than the field list and positions out of range all read as null, so
// callers need no bounds checks of their own.
const Value& TKwDataRow::Cell(int64_t row, size_t field) const noexcept {
    if (row < 0 || row >= GetRowCount()) return nullValue();
    const Row& r = rows_[size_t(row)];
    if (!r.present || field >= r.cells.size()) return nullValue();
    return r.cells[field];
}

const Value& TKwDataRow::Get(const FieldKey& key) const noexcept {
    if (rows_.empty()) return nullValue();
    int64_t f = FieldIndex(key);
    if (f < 0) return nullValue();
    return Cell(row_, size_t(f));
}

const Value* TKwDataRow::GetObject(std::u16string_view name) const noexcept {
    const Value& v = Get(name);
    return v.isNull() ? nullptr : &v;
}

// Writes a cell of the current row, creating the column, the row and the cell as needed. The
// replacement rule is checked first, so a refused value leaves the dataset as it was.
void TKwDataRow::Set(const FieldKey& key, Value v) {
    if (row_ < 0) raiseUtf8("TKwDataSet.SetObject: Row index beyond Bof.");
    if (key.name.empty())
        raiseUtf8("TKwDataSet.SetObject: Fields without a name not allowed. Set Field Data by using a Field Name.");
    // Writing null only blanks an existing cell; it creates no column, row or cell and skips the
    // replacement rule.
    if (v.isNull()) {
        int64_t f = FieldIndex(key);
        if (f < 0 || row_ >= GetRowCount()) return;
        Row& r = rows_[size_t(row_)];
        if (!r.present || size_t(f) >= r.cells.size()) return;
        r.cells[size_t(f)] = Value();
        return;
    }
    // Check the replacement rule before changing anything.
    int64_t existing = FieldIndex(key);
    if (existing >= 0) {
        const Value& old = Cell(row_, size_t(existing));
        if (!slotAccepts(old, v)) {
            // Runs the refused assignment on a copy, purely to raise the error that assignSlot
            // gives for this field.
            Value copy = old;
            assignSlot(copy, v, SlotContext{SlotContext::RecordField, key.name, 0});  // raises
        }
    }
    size_t f = ensureField(key);
    // The current row may lie past the end: with 2 rows and row_ at 4, the list grows to 5 rows,
    // and rows 2 and 3 stay as default rows.
    if (row_ >= GetRowCount()) rows_.resize(size_t(row_) + 1);
    Row& r = rows_[size_t(row_)];
    r.present = true;
    // Rows grow only as far as the field written: setting field 3 in a row with one cell gives it
    // 4 cells, with nulls in between.
    if (r.cells.size() <= f) r.cells.resize(f + 1);
    // A column without a type takes it from the first non-null value stored in it; a type already
    // set is kept.
    if (fields_[f].type == ft_Unknown) fields_[f].type = fieldTypeForKind(v.kind());
    r.cells[f] = std::move(v);
}

void TKwDataRow::SetVariantAt(std::u16string_view name, const KwVariant& v) {
    int64_t f = FieldIndex(FieldKey(name));
    if (f >= 0 && Cell(row_, size_t(f)).isStructured())
        raiseUtf8("Value already assigned. Set to NULL before assigning another value.");
    Value nv = Value::FromVariant(v);
    if (f >= 0) {
        // The assignment is made on a copy of the cell, so the old content takes part in it while
        // the actual write still goes through Set and its checks.
        Value slot = Cell(row_, size_t(f));
        assignSlotVariant(slot, v);
        nv = std::move(slot);
    }
    Set(FieldKey(name), std::move(nv));
}

const TKwRecord* TKwDataRow::GetRecord(std::u16string_view name) const { return Get(name).GetRecord(); }
const TKwArray* TKwDataRow::GetArray(std::u16string_view name) const { return Get(name).GetArray(); }
const TKwDataSet* TKwDataRow::GetDataSet(std::u16string_view name) const { return Get(name).GetDataSet(); }

void TKwDataRow::appendTextForm(std::u16string& out) const { appendContainerText(*this, out); }

std::u16string TKwDataRow::TextForm() const {
    std::u16string out;
    appendTextForm(out);
    return out;
}

void TKwDataRow::clearAll() noexcept {
    fields_.clear();
    // The index refers to positions in fields_, which are gone now.
    index_.invalidate();
    rows_.clear();
    row_ = 0;
}

// ---- TKwDataSet ----------------------------------------------------------------

void TKwDataSet::Clear() { clearAll(); }

// -1 is the position before the first row. There is no upper limit: a row past the end reads as
// null and comes into being when Set or Insert is called there.
void TKwDataSet::SetRow(int32_t n) {
    if (n < -1) raiseUtf8("Can not move to a Row beyond Bof, index out of bounds.");
    row_ = n;
}

// Inserts before the current row, which then is the new one. From before the first row it inserts
// at 0; past the end it extends the list up to row_, so row_ 5 with 2 rows gives 6 rows.
void TKwDataSet::Insert() {
    if (row_ < 0) row_ = 0;
    if (row_ < GetRowCount()) rows_.insert(rows_.begin() + row_, Row{});
    else rows_.resize(size_t(row_) + 1);
}

void TKwDataSet::Append() {
    // Placing row_ one past the end makes Insert extend the list by exactly one row and leaves
    // that row current.
    row_ = int32_t(rows_.size());
    Insert();
}

void TKwDataSet::Delete() {
    if (row_ < 0) raiseUtf8("Can not delete a row before first row.");
    if (row_ >= GetRowCount()) raiseUtf8("Can not delete a row after last row.");
    rows_.erase(rows_.begin() + row_);
    // After the erase, row_ already points at the row that followed. Only when the last row went
    // does it step back: deleting row 2 of 3 leaves row 1 current, and deleting the sole row
    // leaves 0.
    if (row_ >= GetRowCount() && row_ > 0) --row_;
}

// Copies columns and rows into an empty dataset; the current row is not taken over.
void TKwDataSet::CopyFrom(const TKwDataSet& other) {
    if (!fields_.empty() || !rows_.empty())
        raiseUtf8("Can not merge DataSets. This DataSet already has data assigned.");
    if (&other == this) return;
    fields_ = other.fields_;
    // The columns were replaced as a whole, so the index is reset and then told of the new count.
    index_.invalidate();
    index_.added(fields_.size(), [this](size_t k) { return fields_[k].hash; });
    rows_ = other.rows_;
}

namespace {
template <class Text>
void loadDataSet(TKwDataSet& ds, Text json) {
    if (ds.GetFieldCount() != 0 || !ds.Empty())
        raiseUtf8("Can not merge DataSet data. TKwDataSet object is already in use.");
    Value v = readJSON(json, JsonTop::Value);
    // The pointer belongs to v, which has to live until CopyFrom is done. Any JSON value is
    // accepted by the read, so a result that is not a dataset is turned away here.
    const TKwDataSet* read = v.asDataSet();
    if (!read) raiseUtf8("JSON Error @0: Dataset /dsfields or /dsrows in {} expected");
    ds.CopyFrom(*read);
    ds.First();
}
}  // namespace

void TKwDataSet::LoadJSON(std::u16string_view json) { loadDataSet(*this, json); }
void TKwDataSet::LoadJSON(std::string_view utf8Json) { loadDataSet(*this, utf8Json); }

std::string TKwDataSet::toJSON() const {
    std::string out;
    writeJSON(static_cast<const Object&>(*this), out);
    return out;
}

}  // namespace kw::values
