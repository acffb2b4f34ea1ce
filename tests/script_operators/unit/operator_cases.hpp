// Shared helpers of the operator tests: short value constructors and the check
// of one operator case against its expected kind and text, or expected error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/record.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "kw/values/value.hpp"
#include "operators.hpp"

namespace kw::script::testing {

using kw::values::Kind;
using kw::values::Value;

inline Value N() { return Value(); }
inline Value L(int64_t v) { return Value::LargeInt(v); }
inline Value I(int32_t v) { return Value::Integer(v); }
inline Value C32(uint32_t v) { return Value::Cardinal(v); }
inline Value F(double v) { return Value::Float(v); }
inline Value B(bool v) { return Value::Boolean(v); }
inline Value D(double v) { return Value::DateTime(v); }
inline Value Cur(int64_t scaled) { return Value::Currency(kw::values::KwCurrency{scaled}); }
inline Value T(std::string_view s) { return Value::Text(kw::values::u16(s)); }
inline Value S(std::string_view s) { return Value::String(kw::values::u16(s)); }
inline Value W(std::string_view s) { return Value::WideString(kw::values::u16(s)); }
inline Value Bytes(std::string s) { return Value::ByteArray(std::move(s)); }

// A record with the given fields, in order.
inline Value Rec(std::initializer_list<std::pair<std::string_view, Value>> fields) {
    Value r = Value::NewRecord();
    for (const auto& [name, v] : fields) r.mutRecord()->Set(kw::values::u16(name), v);
    return r;
}
// An array with the given elements, in order.
inline Value Arr(std::initializer_list<Value> items) {
    Value a = Value::NewArray();
    for (const Value& v : items) a.mutArray()->Add(v);
    return a;
}

// What a result looks like in a test: its kind and a text that identifies it.
// DateTimes show their day count (their text form is a calendar date).
struct Shown {
    Kind kind;
    std::string text;
};
inline Shown show(const Value& v) {
    if (v.kind() == kw::values::kw_DateTime)
        return {v.kind(), kw::values::utf16ToUtf8(kw::values::floatToText(v.rawFloat()))};
    return {v.kind(), kw::values::utf16ToUtf8(v.GetText())};
}

// A binary (or prefix, with x null) case and its expected result.
struct ResultCase {
    const char* what;
    Op op;
    Value x, y;
    Kind kind;
    std::string text;
};

// A case that must fail, with the error's class name and message.
struct ErrorCase {
    const char* what;
    Op op;
    Value x, y;
    std::string className;
    std::string message;
};

inline void expectResult(const ResultCase& c) {
    SCOPED_TRACE(c.what);
    try {
        const Shown got = show(applyOperator(c.op, c.x, c.y));
        EXPECT_EQ(kw::values::utf16ToUtf8(kw::values::kwTypeName(got.kind)),
                  kw::values::utf16ToUtf8(kw::values::kwTypeName(c.kind)));
        EXPECT_EQ(got.text, c.text);
    } catch (const kw::values::KwError& e) {
        ADD_FAILURE() << "unexpected " << e.className() << ": " << e.what();
    }
}

inline void expectError(const ErrorCase& c) {
    SCOPED_TRACE(c.what);
    try {
        const Shown got = show(applyOperator(c.op, c.x, c.y));
        ADD_FAILURE() << "no error; got " << got.text;
    } catch (const kw::values::KwError& e) {
        EXPECT_EQ(e.className(), c.className);
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

}  // namespace kw::script::testing
