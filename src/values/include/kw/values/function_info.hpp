// TKwFunctionInfo: the call record handed to a built-in function. A record plus
// the function name; positional arguments live in the field "params" (any case),
// an array whose element i is argument i; named arguments are ordinary fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kw/values/record.hpp"

namespace kw::values {

class TKwArray;

class TKwFunctionInfo final : public TKwRecord {
public:
    TKwFunctionInfo() : TKwRecord(kw_Function) {}
    explicit TKwFunctionInfo(std::u16string name) : TKwRecord(kw_Function), name_(std::move(name)) {}
    TKwFunctionInfo(const TKwFunctionInfo&) = default;
    static Ref<TKwFunctionInfo> create(std::u16string name = {}) { return makeRef<TKwFunctionInfo>(std::move(name)); }
    Ref<Object> clone() const override;

    const std::u16string& GetFunctionName() const noexcept { return name_; }
    void SetFunctionName(std::u16string name) { name_ = std::move(name); }

    // Elements of the "params" array; 1 when "params" holds one non-array value;
    // 0 without "params" or when it is empty.
    int64_t parCount() const noexcept;
    // Argument i, or nullptr (out of range, empty element, no "params").
    const Value* GetParObject(int64_t i) const noexcept;
    const Value& GetPar(int64_t i) const noexcept;  // the null value when absent
    // Present: its kind check; absent: true only for kw_Null.
    bool parCheckType(int64_t i, Kind asked) const noexcept;
    bool GetParBoolean(int64_t i) const;
    int32_t GetParInteger(int64_t i) const;
    int64_t GetParLargeInt(int64_t i) const;
    double GetParFloat(int64_t i) const;
    double GetParDateTime(int64_t i) const;
    std::u16string GetParText(int64_t i) const;
    Bytes GetParByteArray(int64_t i) const;
    // nullptr when absent; "Can not convert <class> to TKwRecord." for other content.
    const TKwRecord* GetParRecord(int64_t i) const;
    const TKwArray* GetParArray(int64_t i) const;
    // Write argument i under the slot rules ("params" created or grown).
    void SetParInteger(int64_t i, int32_t v);
    void SetParText(int64_t i, std::u16string v);
    void SetPar(int64_t i, Value v);
    // The "params" array, created empty when missing; a single non-array value
    // is first moved into element 0 of a new array.
    TKwArray* Par();

private:
    const Value& paramsField() const noexcept;
    std::u16string name_;
};

}  // namespace kw::values
