// Kind names, class names, the kind-check table and kind combination.
#include "kw/values/kinds.hpp"

namespace kw::values {

namespace {
// Indexed directly by the Kind value, so the entries here and in kClassNames must keep the
// enumerator order. A missing last entry would still compile and give an empty name.
constexpr std::u16string_view kTypeNames[kKindCount] = {
    u"Null",  u"Variable", u"FunctionCall", u"Exception",  u"Array",   u"Record",    u"DataSet",
    u"Text",  u"String",   u"WideString",   u"Boolean",    u"Integer", u"Cardinal",  u"LargeInt",
    u"Float", u"Currency", u"DateTime",     u"ByteStream", u"OID",     u"ByteArray", u"Variant",
};
constexpr std::string_view kClassNames[kKindCount] = {
    "nil",
    "TKwVariableName",
    "TKwFunctionInfo",
    "TKwExceptionValue",
    "TKwArray",
    "TKwRecord",
    "TKwDataSet",
    "TKwTextValue",
    "TKwStringValue",
    "TKwWideStringValue",
    "TKwBooleanValue",
    "TKwIntegerValue",
    "TKwCardinalValue",
    "TKwLargeIntValue",
    "TKwFloatValue",
    "TKwCurrencyValue",
    "TKwDateTimeValue",
    "TKwByteStream",
    "TKwOIDValue",
    "TKwByteArray",
    "Variant",
};

// kw_OID is left out, so kwCombineTypes does not widen it with the numbers.
bool isNumberLike(Kind k) {
    return k == kw_Boolean || k == kw_Integer || k == kw_Cardinal || k == kw_LargeInt || k == kw_Float ||
           k == kw_Currency || k == kw_DateTime || k == kw_Variant;
}
}  // namespace

std::u16string_view kwTypeName(Kind kind) noexcept {
    return kind < kKindCount ? kTypeNames[kind] : std::u16string_view();
}

std::string_view kwClassName(Kind kind) noexcept {
    return kind < kKindCount ? kClassNames[kind] : std::string_view("TKwValueObject");
}

// Tests the bit of asked in the mask of stored, so swapping the arguments can change the answer.
// The range checks come first because they also bound the shift.
bool kindAccepts(Kind stored, Kind asked) noexcept {
    return stored < kKindCount && asked < kKindCount && (acceptedKinds(stored) & (1u << asked)) != 0;
}

// The first matching rule wins, so the order of the tests is the precedence: Text with String
// gives Text, and DataSet with Variant gives DataSet.
Kind kwCombineTypes(Kind a, Kind b) noexcept {
    if (a == b || a == kw_Null) return b;
    if (b == kw_Null) return a;
    if (a == kw_WideString || b == kw_WideString) return kw_WideString;
    if (a == kw_Text || b == kw_Text) return kw_Text;
    if (a == kw_String || b == kw_String) return kw_String;
    // The larger enumerator wins, so renumbering Kind would change results.
    if (isNumberLike(a) && isNumberLike(b)) return a > b ? a : b;
    if (a == kw_DataSet || b == kw_DataSet) return kw_DataSet;
    if (a == kw_Record || b == kw_Record) return kw_Record;
    if (a == kw_Array || b == kw_Array) return kw_Array;
    if (a == kw_Variant || b == kw_Variant) return kw_Variant;
    // Only here does argument order matter: OID with Integer gives OID, Integer with OID gives
    // Integer.
    return a;
}

}  // namespace kw::values
