// A small model of the dynamic value that database drivers hand over, with the
// mapping to value kinds (Value::FromVariant, Value::GetVariant).
#pragma once

#include <cstdint>
#include <string>

namespace kw::values {

struct KwVariant {
    enum Type : uint8_t {
        Empty,
        Null,
        SmallInt,
        Integer,
        ShortInt,
        Byte,
        Word,  // -> Integer
        Single,
        Double,    // -> Float
        Currency,  // -> Currency (i = scaled value)
        Date,      // -> DateTime
        OleStr,    // -> WideString
        Boolean,   // -> Boolean
        LongWord,
        Int64,          // -> LargeInt
        AnsiString,     // -> String (bytes in s8)
        UnicodeString,  // -> Text
        Other,          // unsupported
    };
    Type type = Empty;
    int64_t i = 0;     // integer kinds, Boolean (0/1), Currency (scaled)
    double d = 0;      // Single, Double, Date
    std::u16string s;  // OleStr, UnicodeString
    std::string s8;    // AnsiString (bytes)

    static KwVariant empty() { return {}; }
    static KwVariant null() {
        KwVariant v;
        v.type = Null;
        return v;
    }
    static KwVariant integer(Type t, int64_t x) {
        KwVariant v;
        v.type = t;
        v.i = x;
        return v;
    }
    static KwVariant real(Type t, double x) {
        KwVariant v;
        v.type = t;
        v.d = x;
        return v;
    }
    static KwVariant boolean(bool b) {
        KwVariant v;
        v.type = Boolean;
        v.i = b;
        return v;
    }
    static KwVariant text(Type t, std::u16string x) {
        KwVariant v;
        v.type = t;
        v.s = std::move(x);
        return v;
    }
    static KwVariant ansi(std::string x) {
        KwVariant v;
        v.type = AnsiString;
        v.s8 = std::move(x);
        return v;
    }
};

}  // namespace kw::values
