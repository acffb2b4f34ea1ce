// Value: the one value type of the server. A kind tag plus a payload: the
// number kinds inline, every other kind a pointer to a shared heap object.
// Copying a Value is O(1); a container or text is shared until written
// (copy-on-write): the mut*() accessors clone the object first when it is shared.
// To scripts this is invisible: every copy behaves as an independent deep copy.
//
// Reads (Get*) follow the conversion table of the value model and raise KwError
// with the designed messages; an empty (null) value reads as the null of every
// representation (false, 0, 0.0, "", empty bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "kw/values/kinds.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/object.hpp"
#include "kw/values/text_forms.hpp"

namespace kw::values {

class TKwRecord;
class TKwArray;
class TKwDataSet;
class TKwFunctionInfo;
class Value;
struct KwVariant;

// Bytes are carried in a std::string (one char per byte).
using Bytes = std::string;

// Heap payload of Text, String, WideString and Variable values, in one of two
// forms: an owned std::u16string (texts built by the engine and the functions,
// and every text once it is changed in place), or the characters stored inline
// after the object's header, in the same block (texts made from a view, such as
// those the JSON reader decodes: one allocation per text). The buffer of an
// owned long text is charged to the run's memory budget (memory_budget.hpp) while
// the object lives; it grows only through Value::appendToText, which charges the
// growth. Inline characters are part of the object's block, charged as blocks are.
class TextObject final : public Object {
public:
    TextObject(Kind kind, std::u16string text) : Object(kind), inline_(false) {
        if (uint64_t n = heapBytes(text)) chargeMemory(n);  // a move keeps the buffer
        new (&owned_) std::u16string(std::move(text));
    }
    TextObject(const TextObject&) = delete;
    ~TextObject() override {
        if (inline_) return;
        if (uint64_t n = heapBytes(owned_)) creditMemory(n);
        owned_.~basic_string();
    }
    // Where the inline characters start: after the header and the length.
    static constexpr size_t kInlineOffset = sizeof(Object) + 8;
    // A text of the inline form holding a copy of text, in one block of
    // inlineBlockSize(text.size()) bytes.
    static Ref<TextObject> makeInline(Kind kind, std::u16string_view text);
    // The same for text given as bytes, each byte one character (Latin-1).
    static Ref<TextObject> makeInline(Kind kind, std::string_view latin1);
    // The bytes an inline text of `length` units takes.
    static size_t inlineBlockSize(size_t length) noexcept { return kInlineOffset + length * sizeof(char16_t); }
    // The bytes this object's block takes.
    size_t blockSize() const noexcept { return inline_ ? inlineBlockSize(length_) : sizeof(TextObject); }
    Ref<Object> clone() const override;

    std::u16string_view view() const noexcept {
        return inline_ ? std::u16string_view(inlineChars(), length_) : std::u16string_view(owned_);
    }
    // The owned string for changes in place; nullptr in the inline form.
    std::u16string* owned() noexcept { return inline_ ? nullptr : &owned_; }

private:
    TextObject(Kind kind, std::u16string_view text) noexcept;
    TextObject(Kind kind, std::string_view latin1) noexcept;
    const char16_t* inlineChars() const noexcept {
        return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(this) + kInlineOffset);
    }

    uint32_t length_ = 0;  // inline form only
    bool inline_;
    union {
        std::u16string owned_;  // owned form only
    };
};

// Heap payload of ByteArray values (its buffer charged as a text's).
class BytesObject final : public Object {
public:
    explicit BytesObject(Bytes bytes) : Object(kw_ByteArray), bytes(std::move(bytes)) {
        if (uint64_t n = heapBytes(this->bytes)) chargeMemory(n);
    }
    ~BytesObject() override {
        if (uint64_t n = heapBytes(bytes)) creditMemory(n);
    }
    Ref<Object> clone() const override;
    Bytes bytes;
};

// Heap payload of ByteStream values: bytes plus a current position.
class StreamObject final : public Object {
public:
    StreamObject(Bytes bytes, size_t position) : Object(kw_ByteStream), bytes(std::move(bytes)), position(position) {
        if (uint64_t n = heapBytes(this->bytes)) chargeMemory(n);
    }
    ~StreamObject() override {
        if (uint64_t n = heapBytes(bytes)) creditMemory(n);
    }
    Ref<Object> clone() const override;
    Bytes bytes;
    size_t position = 0;
};

class Value {
public:
    Value() noexcept : kind_(kw_Null) { u_.obj = nullptr; }
    Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) {
        if (hasObject()) u_.obj->retain();
    }
    Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) {
        o.kind_ = kw_Null;
        o.u_.obj = nullptr;
    }
    Value& operator=(const Value& o) noexcept {
        Value t(o);
        swap(t);
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        Value t(std::move(o));
        swap(t);
        return *this;
    }
    ~Value() {
        if (hasObject()) u_.obj->release();
    }
    void swap(Value& o) noexcept {
        std::swap(kind_, o.kind_);
        std::swap(u_, o.u_);
    }
    // For the script engine's argument slots: a copy sharing v's object without
    // counting a reference (valid while v lives and is not changed), and dropping such
    // a copy without releasing. Constants of a compiled script, shared by every thread
    // that runs it, are passed this way without touching their atomic counts.
    static Value borrowed(const Value& v) noexcept {
        Value r;
        r.kind_ = v.kind_;
        r.u_ = v.u_;
        return r;
    }
    void forgetBorrowed() noexcept {
        kind_ = kw_Null;
        u_.obj = nullptr;
    }

    // ---- construction -------------------------------------------------------
    static Value Boolean(bool v) noexcept;
    static Value Integer(int32_t v) noexcept;
    static Value Cardinal(uint32_t v) noexcept;
    static Value LargeInt(int64_t v) noexcept;
    static Value OID(int64_t v) noexcept;
    static Value Float(double v) noexcept;
    static Value Currency(KwCurrency v) noexcept;
    static Value DateTime(double v) noexcept;
    static Value Text(std::u16string v);
    // A Text holding a copy of v in the inline form (one block, no separate buffer).
    static Value TextCopy(std::u16string_view v);
    static Value String(std::u16string v);  // byte string: chars 0-255 expected
    static Value WideString(std::u16string v);
    static Value VarName(std::u16string v);
    static Value ByteArray(Bytes v);
    static Value ByteStream(Bytes v, size_t position = 0);
    static Value Exception(int32_t code, std::u16string message, Value data = Value());
    // Wraps a heap object (record, array, dataset, call record, text, ...).
    static Value fromObject(Ref<Object> obj) noexcept;
    // New empty containers.
    static Value NewRecord();
    static Value NewArray();
    static Value NewDataSet();
    static Value NewFunction(std::u16string functionName = {});
    // The variant mapping for values coming from databases; throws
    // "Unsupported Variant type." for a type outside the table.
    static Value FromVariant(const KwVariant& v);

    // ---- kind ----------------------------------------------------------------
    Kind kind() const noexcept { return kind_; }
    Kind GetType() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == kw_Null; }
    bool isSimple() const noexcept { return isSimpleKind(kind_); }
    bool isStructured() const noexcept { return isStructuredKind(kind_); }
    bool isText() const noexcept { return isTextKind(kind_); }
    // Class name quoted in messages ("TKwBooleanValue", "TKwRecord", ...).
    std::string_view className() const noexcept { return kwClassName(kind_); }
    // Kind check of the stored kind; a null value accepts only kw_Null.
    bool TypeCheck(Kind asked) const noexcept { return kindAccepts(kind_, asked); }
    // True when both values share the same heap object (or are both the same
    // inline number with the same kind and bits).
    bool sameObject(const Value& o) const noexcept;

    // ---- reads (conversion table) -------------------------------------------
    bool GetBoolean() const;
    int32_t GetInteger() const;    // low 32 bits of the 64-bit reading
    uint32_t GetCardinal() const;  // low 32 bits of the 64-bit reading
    int64_t GetLargeInt() const;
    int64_t GetOID() const { return GetLargeInt(); }
    double GetFloat() const;
    KwCurrency GetCurrency() const;
    double GetDateTime() const;
    // Text forms; records, arrays and datasets give their container text forms.
    std::u16string GetText() const;
    std::u16string GetString() const { return GetText(); }
    std::u16string GetWideString() const { return GetText(); }
    // Appends GetText() to out (no temporary for the text kinds).
    void appendText(std::u16string& out) const;
    Bytes GetByteArray() const;
    std::u16string GetVarName() const;  // Variable only, else "Can not convert X to TKwVariableName."
    // Exception parts; "Can not convert X to TKwExceptionValue." for other kinds.
    int32_t GetErrorCode() const;
    std::u16string GetErrorMessage() const;
    Value GetErrorData() const;
    KwVariant GetVariant() const;

    // ---- direct access, no copy ---------------------------------------------
    // Inline payloads (valid only for the matching kind).
    bool rawBoolean() const noexcept { return u_.b; }
    int32_t rawInteger() const noexcept { return u_.i32; }
    uint32_t rawCardinal() const noexcept { return u_.u32; }
    int64_t rawLargeInt() const noexcept { return u_.i64; }  // LargeInt, OID, Currency (scaled)
    double rawFloat() const noexcept { return u_.d; }        // Float, DateTime
    // The text of Text/String/WideString/Variable values (read through it like a
    // pointer), else nullopt.
    std::optional<std::u16string_view> textPtr() const noexcept;
    // Mutable text of a text kind (unshared, and in the owned form, first);
    // nullptr for other kinds.
    std::u16string* mutText();
    // Appends to the text of a text kind in place (amortised O(1) when unshared);
    // a null value becomes a Text first. Other kinds: "Can not convert X to Text.".
    void appendToText(std::u16string_view s);
    // Bytes of ByteArray/ByteStream values, else nullptr.
    const Bytes* bytesPtr() const noexcept;
    const StreamObject* asStream() const noexcept;
    StreamObject* mutStream();
    // Exception payload, else nullptr.
    const class ExceptionObject* asException() const noexcept;
    // Containers: nullptr when the kind differs. asRecord()/mutRecord() also
    // accept call records (a call record is a record). The mut* forms unshare.
    const TKwRecord* asRecord() const noexcept;
    TKwRecord* mutRecord();
    const TKwArray* asArray() const noexcept;
    TKwArray* mutArray();
    const TKwDataSet* asDataSet() const noexcept;
    TKwDataSet* mutDataSet();
    const TKwFunctionInfo* asFunction() const noexcept;
    TKwFunctionInfo* mutFunction();
    // Checked structured reads: nullptr for null; "Can not convert <class> to
    // TKwRecord." (TKwArray., TKwDataSet.) for any other kind.
    const TKwRecord* GetRecord() const;
    const TKwArray* GetArray() const;
    const TKwDataSet* GetDataSet() const;
    // The heap object (nullptr for null and inline kinds).
    const Object* object() const noexcept { return hasObject() ? u_.obj : nullptr; }
    // For Object::detachChildren only: empties this value and returns its heap
    // object without releasing it (nullptr for null and inline kinds).
    const Object* detachObject() noexcept;

    // ---- canonical form, equality, JSON -------------------------------------
    // Deterministic serial text: equal exactly when kinds, names, order, counts
    // and simple values agree throughout. Iterative (any depth).
    std::u16string toCode() const;
    // Same answer as toCode() == o.toCode(), without building the texts.
    bool codeEquals(const Value& o) const;
    // JSON text (pure ASCII). Iterative (any depth).
    std::string toJSON() const;
    void appendJSON(std::string& out) const;

private:
    // One test of a bit set: every copy, move and destruction asks.
    bool hasObject() const noexcept { return !((kNoObjectKinds >> unsigned(kind_)) & 1u); }
    static constexpr uint32_t kInlineKinds = 1u << kw_Boolean | 1u << kw_Integer | 1u << kw_Cardinal |
                                             1u << kw_LargeInt | 1u << kw_Float | 1u << kw_Currency |
                                             1u << kw_DateTime | 1u << kw_OID;
    static constexpr uint32_t kNoObjectKinds = kInlineKinds | 1u << kw_Null;
    static bool isInlineKind(Kind k) noexcept { return (kInlineKinds >> unsigned(k)) & 1u; }
    // Replaces a shared heap object by an unshared clone; returns the object.
    Object* unshare();
    [[noreturn]] void cannotConvert(std::string_view target) const;

    Kind kind_;
    union Payload {
        bool b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        double d;
        Object* obj;
    } u_;
};

// Heap payload of Exception values.
class ExceptionObject final : public Object {
public:
    ExceptionObject(int32_t code, std::u16string message, Value data)
        : Object(kw_Exception), code(code), message(std::move(message)), data(std::move(data)) {}
    Ref<Object> clone() const override;
    // "#" + code + ":" + message when code != 0, else the message.
    std::u16string textForm() const;
    int32_t code;
    std::u16string message;
    Value data;

protected:
    void detachChildren(std::vector<const Object*>& dead) noexcept override;
};

// The one-datum constructors are inline: the executor makes one per arithmetic step.
#define KW_INLINE_CTOR(Name, KindTag, Field, Type) \
    inline Value Value::Name(Type x) noexcept {    \
        Value v;                                   \
        v.u_.i64 = 0;                              \
        v.u_.Field = x;                            \
        v.kind_ = KindTag;                         \
        return v;                                  \
    }
KW_INLINE_CTOR(Boolean, kw_Boolean, b, bool)
KW_INLINE_CTOR(Integer, kw_Integer, i32, int32_t)
KW_INLINE_CTOR(Cardinal, kw_Cardinal, u32, uint32_t)
KW_INLINE_CTOR(LargeInt, kw_LargeInt, i64, int64_t)
KW_INLINE_CTOR(OID, kw_OID, i64, int64_t)
KW_INLINE_CTOR(Float, kw_Float, d, double)
KW_INLINE_CTOR(DateTime, kw_DateTime, d, double)
#undef KW_INLINE_CTOR

inline Value Value::fromObject(Ref<Object> obj) noexcept {
    Value v;
    if (!obj) return v;
    v.kind_ = obj->kind();
    v.u_.obj = obj.detach();  // the reference moves into the value
    return v;
}

inline const Object* Value::detachObject() noexcept {
    const Object* o = hasObject() ? u_.obj : nullptr;
    kind_ = kw_Null;
    u_.obj = nullptr;
    return o;
}

inline std::optional<std::u16string_view> Value::textPtr() const noexcept {
    if (kind_ == kw_Text || kind_ == kw_String || kind_ == kw_WideString || kind_ == kw_Variable)
        return static_cast<const TextObject*>(u_.obj)->view();
    return std::nullopt;
}

// A null value to return by reference.
const Value& nullValue() noexcept;

// True for null and every one-datum kind; false for call records, arrays,
// records and datasets.
inline bool isSimpleValue(const Value& v) noexcept { return v.isSimple(); }

}  // namespace kw::values
