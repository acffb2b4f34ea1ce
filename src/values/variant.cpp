// The mapping between the drivers' dynamic values and value kinds.
#include "kw/values/variant.hpp"

#include "kw/values/error.hpp"
#include "kw/values/value.hpp"

namespace kw::values {

// Some kinds change on a round trip with GetVariant(): a Cardinal leaves as LongWord and returns
// as LargeInt, an OID leaves as Int64 and also returns as LargeInt, and a byte array leaves as
// AnsiString and returns as String.
Value Value::FromVariant(const KwVariant& v) {
    switch (v.type) {
        case KwVariant::Empty:
        case KwVariant::Null: return Value();
        case KwVariant::SmallInt:
        case KwVariant::Integer:
        case KwVariant::ShortInt:
        case KwVariant::Byte:
        case KwVariant::Word: return Value::Integer(int32_t(v.i));
        case KwVariant::Single:
        case KwVariant::Double: return Value::Float(v.d);
        // The raw 64-bit integer passes through unscaled, as in GetVariant(), so no floating point
        // rounding touches the amount.
        case KwVariant::Currency: return Value::Currency(KwCurrency{v.i});
        case KwVariant::Date: return Value::DateTime(v.d);
        case KwVariant::OleStr: return Value::WideString(v.s);
        case KwVariant::Boolean: return Value::Boolean(v.i != 0);
        // LongWord goes to the 64-bit kind because its upper half, for example 3000000000, does
        // not fit an int32_t.
        case KwVariant::LongWord:
        case KwVariant::Int64: return Value::LargeInt(v.i);
        case KwVariant::AnsiString: {
            std::u16string t(v.s8.size(), u'\0');
            // Widens each byte to one code unit. The unsigned cast prevents sign extension: byte
            // 0xE9 gives U+00E9, where a signed char would give U+FFE9.
            for (size_t i = 0; i < v.s8.size(); ++i) t[i] = char16_t(static_cast<unsigned char>(v.s8[i]));
            return Value::String(std::move(t));
        }
        case KwVariant::UnicodeString: return Value::Text(v.s);
        default: break;
    }
    raiseUtf8("EConvertError", "Unsupported Variant type.");
}

KwVariant Value::GetVariant() const {
    switch (kind_) {
        case kw_Null: return KwVariant::null();
        case kw_Boolean: return KwVariant::boolean(u_.b);
        case kw_Integer: return KwVariant::integer(KwVariant::Integer, u_.i32);
        case kw_Cardinal: return KwVariant::integer(KwVariant::LongWord, u_.u32);
        case kw_LargeInt:
        case kw_OID: return KwVariant::integer(KwVariant::Int64, u_.i64);
        case kw_Float: return KwVariant::real(KwVariant::Double, u_.d);
        case kw_DateTime: return KwVariant::real(KwVariant::Date, u_.d);
        case kw_Currency: return KwVariant::integer(KwVariant::Currency, u_.i64);
        case kw_Text:
        case kw_Variable:
        case kw_Exception: return KwVariant::text(KwVariant::UnicodeString, GetText());
        case kw_WideString: return KwVariant::text(KwVariant::OleStr, GetText());
        case kw_String: {
            const std::u16string_view t = *textPtr();
            std::string b(t.size(), '\0');
            // Undoes the widening in FromVariant(): each code unit gives back its low byte, so
            // units up to U+00FF survive the trip, while U+4E2D would leave as 0x2D.
            for (size_t i = 0; i < t.size(); ++i) b[i] = char(t[i] & 0xFF);
            return KwVariant::ansi(std::move(b));
        }
        case kw_ByteArray:
        case kw_ByteStream: return KwVariant::ansi(*bytesPtr());
        default: cannotConvert("Variant");
    }
}

}  // namespace kw::values
