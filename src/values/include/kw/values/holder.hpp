// TKwValue: the holder of one value (one slot). TKwValueResult is the holder
// that receives a built-in function's result.
#pragma once

#include <string>
#include <string_view>

#include "kw/values/slot.hpp"
#include "kw/values/value.hpp"

namespace kw::values {

class TKwRecord;
class TKwArray;
class TKwDataSet;
class TKwFunctionInfo;

class TKwValue {
public:
    TKwValue() = default;
    explicit TKwValue(Value v) : v_(std::move(v)) {}

    // The content (the null value when empty).
    const Value& Get() const noexcept { return v_; }
    Value& raw() noexcept { return v_; }  // bypasses the replacement rule
    Kind GetType() const noexcept { return v_.kind(); }
    bool TypeCheck(Kind asked) const noexcept { return v_.TypeCheck(asked); }
    bool IsNull() const noexcept { return v_.isNull(); }

    // Reads follow the conversion table; asking a holder of a record, array,
    // dataset or call record for a simple representation other than text fails
    // with "Unable to convert <class> to <target>.".
    bool GetBoolean() const;
    int32_t GetInteger() const;
    uint32_t GetCardinal() const;
    int64_t GetLargeInt() const;
    int64_t GetOID() const { return GetLargeInt(); }
    double GetFloat() const;
    KwCurrency GetCurrency() const;
    double GetDateTime() const;
    std::u16string GetText() const { return v_.GetText(); }
    std::u16string GetString() const { return v_.GetString(); }
    std::u16string GetWideString() const { return v_.GetWideString(); }
    Bytes GetByteArray() const;
    KwVariant GetVariant() const;
    // nullptr when empty; "Unable to convert <class> to TKwRecord." (TKwArray.,
    // TKwDataSet.) for other content. Non-const forms return the held container.
    const TKwRecord* GetRecord() const;
    TKwRecord* GetRecord();
    const TKwArray* GetArray() const;
    TKwArray* GetArray();
    const TKwDataSet* GetDataSet() const;
    TKwDataSet* GetDataSet();

    // Writes under the replacement rule, with the holder's refusal message.
    void Set(Value v);
    void SetAsObject(Value v) { Set(std::move(v)); }
    // Detaches the content; the holder becomes empty.
    Value Take() noexcept { return std::move(v_); }
    void SetNull() noexcept { v_ = Value(); }
    void SetBoolean(bool v) { Set(Value::Boolean(v)); }
    void SetInteger(int32_t v) { Set(Value::Integer(v)); }
    void SetCardinal(uint32_t v) { Set(Value::Cardinal(v)); }
    void SetLargeInt(int64_t v) { Set(Value::LargeInt(v)); }
    void SetOID(int64_t v) { Set(Value::OID(v)); }
    void SetFloat(double v) { Set(Value::Float(v)); }
    void SetCurrency(KwCurrency v) { Set(Value::Currency(v)); }
    void SetDateTime(double v) { Set(Value::DateTime(v)); }
    void SetText(std::u16string v) { Set(Value::Text(std::move(v))); }
    void SetString(std::u16string v) { Set(Value::String(std::move(v))); }
    void SetWideString(std::u16string v) { Set(Value::WideString(std::move(v))); }
    void SetVarName(std::u16string v) { Set(Value::VarName(std::move(v))); }
    void SetByteArray(Bytes v) { Set(Value::ByteArray(std::move(v))); }
    void SetByteStream(const StreamObject& s) { Set(Value::ByteStream(s.bytes, s.position)); }
    void SetException(int32_t code, std::u16string msg, Value data = Value()) {
        Set(Value::Exception(code, std::move(msg), std::move(data)));
    }
    void SetVariant(const KwVariant& v);
    TKwRecord* NewRecord();
    TKwArray* NewArray();
    TKwDataSet* NewDataSet();
    TKwFunctionInfo* NewFunction(std::u16string name = {});

    // Fills an empty holder with the other's content; otherwise
    // "Can not merge objects. This Value Object already has data.".
    void CopyFrom(const TKwValue& other);

    std::string toJSON() const { return v_.toJSON(); }
    // Any JSON value, typed forms included; the whole text must be consumed.
    static TKwValue FromJSON(std::u16string_view json);
    static TKwValue FromJSON(std::string_view utf8Json);
    // Into an empty holder only: "Can not merge data. TKwValue object is already in use.".
    void LoadJSON(std::u16string_view json);
    void LoadJSON(std::string_view utf8Json);

private:
    [[noreturn]] void unable(std::string_view target) const;
    Value v_;
};

class TKwValueResult : public TKwValue {
public:
    using TKwValue::TKwValue;
};

}  // namespace kw::values
