// TKwRecord: ordered named fields with a case-insensitive index.
#include "kw/values/record.hpp"

#include "container_text.hpp"
#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/json.hpp"
#include "kw/values/variant.hpp"

namespace kw::values {

namespace {
[[noreturn]] void noName() { raiseUtf8("TKwRecord.SetObject: Fields without a name not allowed."); }

// Resolves a slot to the container kind that mut reads. A missing slot gives null, a null slot is
// filled by make only when autoCreate is set, and a value of another kind raises.
template <class T>
T* structuredField(TKwRecord& rec, Value* slot, bool autoCreate, T* (Value::*mut)(), Value (*make)(),
                   std::string_view target) {
    if (!slot) {
        return nullptr;
    }
    if (slot->isNull()) {
        if (!autoCreate) return nullptr;
        *slot = make();
        return (slot->*mut)();
    }
    if (T* p = (slot->*mut)()) return p;
    raiseUtf8("Can not convert " + std::string(slot->className()) + " to " + std::string(target) + ".");
}
}  // namespace

Ref<Object> TKwRecord::clone() const { return makeRef<TKwRecord>(*this); }

// Hands each field's object to the caller's worklist, so the loop in Object::release frees nested
// records without recursion when it destroys this one next.
void TKwRecord::detachChildren(std::vector<const Object*>& dead) noexcept {
    for (auto& f : fields_) dropChild(f.value.detachObject(), dead);
}

// The index works with positions and asks through these callbacks for the name and hash stored at
// each, so fields_ and the index must stay in step.
size_t TKwRecord::findIndex(const FieldKey& key) const noexcept {
    return index_.find(
        key, fields_.size(), [this](size_t i) -> std::u16string_view { return fields_[i].name; },
        [this](size_t i) { return fields_[i].hash; });
}

size_t TKwRecord::appendSlot(std::u16string name, uint32_t hash) {
    // The slot is made with an empty name and the owned text is moved in afterwards, which avoids
    // a copy. The index needs only the hash at this point.
    const size_t i = appendSlot(std::u16string_view(), hash);
    fields_[i].name = std::move(name);
    return i;
}

size_t TKwRecord::appendSlot(std::u16string_view name, uint32_t hash) {
    Field& f = fields_.emplace_back();
    f.name.assign(name);  // in place: no text made first and moved in
    f.hash = hash;
    // Runs after the field is in place, because the callback reads hashes by position, the new one
    // included.
    index_.added(fields_.size(), [this](size_t i) { return fields_[i].hash; });
    return fields_.size() - 1;
}

std::u16string TKwRecord::GetFieldName(size_t i) const {
    return i < fields_.size() ? fields_[i].name : std::u16string();
}

int64_t TKwRecord::IndexOf(const FieldKey& key) const noexcept {
    size_t i = findIndex(key);
    return i == NameIndex::kNotFound ? -1 : int64_t(i);
}

const Value* TKwRecord::Find(const FieldKey& key) const noexcept {
    size_t i = findIndex(key);
    return i == NameIndex::kNotFound ? nullptr : &fields_[i].value;
}

Value* TKwRecord::FindMut(const FieldKey& key) noexcept {
    size_t i = findIndex(key);
    return i == NameIndex::kNotFound ? nullptr : &fields_[i].value;
}

// Finds or appends the field and returns its slot. Writing through the result bypasses the
// replacement rule that Set applies.
Value& TKwRecord::Ensure(const FieldKey& key) {
    if (key.name.empty()) noName();
    size_t i = findIndex(key);
    if (i == NameIndex::kNotFound) i = appendSlot(key.name, key.hash);
    return fields_[i].value;
}

// A missing field reads as the shared null value, so callers such as the const GetRecord can go on
// without a check.
const Value& TKwRecord::Get(const FieldKey& key) const noexcept {
    const Value* v = Find(key);
    return v ? *v : nullValue();
}

// Treats a field holding null like a missing one, whereas Find returns a pointer to the null
// value.
const Value* TKwRecord::GetObject(std::u16string_view name) const noexcept {
    const Value* v = Find(FieldKey(name));
    return v && !v->isNull() ? v : nullptr;
}

// A new field takes the value directly. An existing one goes through assignSlot, which raises if a
// container would be replaced by a different non-null value.
void TKwRecord::Set(const FieldKey& key, Value v) {
    if (key.name.empty()) noName();
    size_t i = findIndex(key);
    if (i == NameIndex::kNotFound) {
        i = appendSlot(key.name, key.hash);
        fields_[i].value = std::move(v);
        return;
    }
    assignSlot(fields_[i].value, std::move(v), SlotContext{SlotContext::RecordField, key.name, 0});
}

void TKwRecord::SetVariantAt(std::u16string_view name, const KwVariant& v) {
    Value& slot = Ensure(FieldKey(name));
    assignSlotVariant(slot, v);
}

// Overwrites without the rule of assignSlot, so even a field holding a container is replaced at
// once.
void TKwRecord::Put(const FieldKey& key, Value v) { Ensure(key) = std::move(v); }

// Appends without looking the name up: a name already present gets a second field, so callers must
// know that it is new.
void TKwRecord::AppendField(std::u16string name, Value v) {
    if (name.empty()) noName();
    // The hash is taken before the name is moved away.
    uint32_t h = asciiIHash(name);
    size_t i = appendSlot(std::move(name), h);
    fields_[i].value = std::move(v);
}

// Rebuilds the index after fields were put into fields_ directly. It reads the stored hashes, so
// each field's hash must be set before this call.
void TKwRecord::fieldsAppended() {
    index_.invalidate();
    index_.added(fields_.size(), [this](size_t i) { return fields_[i].hash; });
}

// Moves the value out but leaves the field itself in the record, so the count and the positions of
// other fields do not change.
Value TKwRecord::Take(const FieldKey& key) {
    Value* v = FindMut(key);
    return v ? std::move(*v) : Value();
}

const TKwRecord* TKwRecord::GetRecord(std::u16string_view name) const { return Get(name).GetRecord(); }
const TKwArray* TKwRecord::GetArray(std::u16string_view name) const { return Get(name).GetArray(); }
const TKwDataSet* TKwRecord::GetDataSet(std::u16string_view name) const { return Get(name).GetDataSet(); }

TKwRecord* TKwRecord::GetRecord(std::u16string_view name) {
    // With auto-create on, a missing field is appended first. An empty name takes the lookup
    // instead, because Ensure raises on it.
    Value* slot = autoCreate_ && !name.empty() ? &Ensure(FieldKey(name)) : FindMut(FieldKey(name));
    TKwRecord* r =
        structuredField<TKwRecord>(*this, slot, autoCreate_, &Value::mutRecord, &Value::NewRecord, "TKwRecord");
    // The flag spreads to the child as it is reached, even to one that existed before. On an empty
    // auto-creating record, GetRecord(u"a") followed by GetArray(u"b") on its result builds both
    // levels.
    if (r && autoCreate_) r->SetAutoCreate(true);
    return r;
}
TKwArray* TKwRecord::GetArray(std::u16string_view name) {
    Value* slot = autoCreate_ && !name.empty() ? &Ensure(FieldKey(name)) : FindMut(FieldKey(name));
    TKwArray* a = structuredField<TKwArray>(*this, slot, autoCreate_, &Value::mutArray, &Value::NewArray, "TKwArray");
    if (a && autoCreate_) a->SetAutoCreate(true);
    return a;
}
TKwDataSet* TKwRecord::GetDataSet(std::u16string_view name) {
    Value* slot = autoCreate_ && !name.empty() ? &Ensure(FieldKey(name)) : FindMut(FieldKey(name));
    // Unlike the record and array forms, this passes no auto-create flag on to the child.
    return structuredField<TKwDataSet>(*this, slot, autoCreate_, &Value::mutDataSet, &Value::NewDataSet, "TKwDataSet");
}

// Set either raises or leaves the field present, so the lookup that follows cannot return null.
Value& TKwRecord::NewValue(std::u16string_view name, Value v) {
    FieldKey key(name);
    Set(key, std::move(v));
    return *FindMut(key);
}

TKwRecord* TKwRecord::NewRecord(std::u16string_view name) {
    TKwRecord* r = NewValue(name, Value::NewRecord()).mutRecord();
    // The new child copies the flag whether on or off, while GetRecord only ever switches it on.
    r->SetAutoCreate(autoCreate_);
    return r;
}
TKwArray* TKwRecord::NewArray(std::u16string_view name) {
    TKwArray* a = NewValue(name, Value::NewArray()).mutArray();
    a->SetAutoCreate(autoCreate_);
    return a;
}
TKwDataSet* TKwRecord::NewDataSet(std::u16string_view name) { return NewValue(name, Value::NewDataSet()).mutDataSet(); }
TKwFunctionInfo* TKwRecord::NewFunction(std::u16string_view name) {
    return NewValue(name, Value::NewFunction()).mutFunction();
}
Value& TKwRecord::NewText(std::u16string_view name) { return NewValue(name, Value::Text({})); }

void TKwRecord::CopyFrom(const TKwRecord& other) {
    // Tested before the self-copy check, so copying a filled record onto itself raises as well;
    // only an empty one reaches the quiet return.
    if (!fields_.empty()) raiseUtf8("Can not merge objects. This Record already has data.");
    if (&other == this) return;
    fields_ = other.fields_;
    // The hashes came along with the fields, so the index is rebuilt from them without hashing the
    // names again.
    index_.invalidate();
    index_.added(fields_.size(), [this](size_t i) { return fields_[i].hash; });
}

void TKwRecord::appendTextForm(std::u16string& out) const { appendContainerText(*this, out); }

std::u16string TKwRecord::TextForm() const {
    std::u16string out;
    appendTextForm(out);
    return out;
}

Ref<TKwRecord> TKwRecord::FromJSON(std::u16string_view json) {
    Value v = readJSON(json, JsonTop::Record);
    return Ref<TKwRecord>(v.mutRecord());
}
Ref<TKwRecord> TKwRecord::FromJSON(std::string_view utf8Json) {
    Value v = readJSON(utf8Json, JsonTop::Record);
    return Ref<TKwRecord>(v.mutRecord());
}

namespace {
template <class Text>
void loadRecord(TKwRecord& rec, Text json) {
    // Checked before parsing, so a record in use is refused without reading the text.
    if (rec.Count() != 0) raiseUtf8("Can not merge Record data. TKwRecord object is already in use.");
    // Parsing goes into a separate value, so a text that fails to parse leaves rec empty.
    Value v = readJSON(json, JsonTop::Record);
    rec.CopyFrom(*v.asRecord());
}
}  // namespace

void TKwRecord::LoadJSON(std::u16string_view json) { loadRecord(*this, json); }
void TKwRecord::LoadJSON(std::string_view utf8Json) { loadRecord(*this, utf8Json); }

std::string TKwRecord::toJSON() const {
    std::string out;
    writeJSON(static_cast<const Object&>(*this), out);
    return out;
}

}  // namespace kw::values
