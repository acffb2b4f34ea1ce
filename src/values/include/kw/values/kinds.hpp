// Value kinds: numbers, names, class names, kind checks and kind combination.
#pragma once

#include <cstdint>
#include <string_view>

namespace kw::values {

enum TKwValueTypes : uint8_t {
    kw_Null = 0,
    kw_Variable = 1,
    kw_Function = 2,
    kw_Exception = 3,
    kw_Array = 4,
    kw_Record = 5,
    kw_DataSet = 6,
    kw_Text = 7,
    kw_String = 8,
    kw_WideString = 9,
    kw_Boolean = 10,
    kw_Integer = 11,
    kw_Cardinal = 12,
    kw_LargeInt = 13,
    kw_Float = 14,
    kw_Currency = 15,
    kw_DateTime = 16,
    kw_ByteStream = 17,
    kw_OID = 18,
    kw_ByteArray = 19,
    kw_Variant = 20,
};
using Kind = TKwValueTypes;
inline constexpr int kKindCount = 21;

// "Null", "Variable", "FunctionCall", ... ; "" for a number outside 0-20.
std::u16string_view kwTypeName(Kind kind) noexcept;
// Class name quoted in messages: "TKwBooleanValue", "TKwRecord", ...; "nil" for kw_Null.
std::string_view kwClassName(Kind kind) noexcept;
// True for kinds 0, 1, 3, 7-19 (not call records, arrays, records, datasets).
inline bool isSimpleKind(Kind kind) noexcept {
    return kind == kw_Null || kind == kw_Variable || kind == kw_Exception || (kind >= kw_Text && kind <= kw_ByteArray);
}
// True for call records, arrays, records and datasets.
inline bool isStructuredKind(Kind kind) noexcept {
    return kind == kw_Function || kind == kw_Array || kind == kw_Record || kind == kw_DataSet;
}
inline bool isTextKind(Kind kind) noexcept { return kind == kw_Text || kind == kw_String || kind == kw_WideString; }
// Kind check: can an object of kind `stored` be read as `asked`? One table lookup.
bool kindAccepts(Kind stored, Kind asked) noexcept;

namespace detail {
constexpr uint32_t kindBit(Kind k) { return 1u << k; }
constexpr uint32_t kTextKinds = kindBit(kw_Text) | kindBit(kw_String) | kindBit(kw_WideString);
constexpr uint32_t kIntKinds = kindBit(kw_Integer) | kindBit(kw_Cardinal) | kindBit(kw_LargeInt) | kindBit(kw_OID);
constexpr uint32_t kRealKinds = kindBit(kw_Float) | kindBit(kw_Currency) | kindBit(kw_DateTime);
constexpr uint32_t kByteKinds = kindBit(kw_String) | kindBit(kw_ByteStream) | kindBit(kw_ByteArray);
constexpr uint32_t kVariantKind = kindBit(kw_Variant);

// Accepted kinds per stored kind; simple kinds also accept kw_Variant.
inline constexpr uint32_t kAcceptedKinds[kKindCount] = {
    kindBit(kw_Null),                                   // Null
    kindBit(kw_Variable) | kVariantKind,                // Variable
    kindBit(kw_Function),                               // FunctionCall
    kindBit(kw_Exception) | kVariantKind,               // Exception
    kindBit(kw_Array),                                  // Array
    kindBit(kw_Record),                                 // Record
    kindBit(kw_DataSet),                                // DataSet
    kTextKinds | kVariantKind,                          // Text
    kTextKinds | kindBit(kw_ByteArray) | kVariantKind,  // String (a byte string also passes as bytes)
    kTextKinds | kVariantKind,                          // WideString
    kindBit(kw_Boolean) | kVariantKind,                 // Boolean
    kIntKinds | kVariantKind,                           // Integer
    kIntKinds | kVariantKind,                           // Cardinal
    kIntKinds | kVariantKind,                           // LargeInt
    kRealKinds | kVariantKind,                          // Float
    kRealKinds | kVariantKind,                          // Currency
    kRealKinds | kVariantKind,                          // DateTime
    kByteKinds | kVariantKind,                          // ByteStream
    kIntKinds | kVariantKind,                           // OID
    kByteKinds | kVariantKind,                          // ByteArray
    0,                                                  // Variant is never stored
};
}  // namespace detail

// Every kind a stored kind passes as, one bit (1 << kind) each; 0 outside 0-20.
constexpr uint32_t acceptedKinds(Kind stored) noexcept {
    return stored < kKindCount ? detail::kAcceptedKinds[stored] : 0;
}
// The kind in which two operands are combined (comparisons, arithmetic).
Kind kwCombineTypes(Kind a, Kind b) noexcept;

}  // namespace kw::values
