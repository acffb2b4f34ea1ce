/*
 * Translates field types to short text codes and back through one table, and chooses a field type
 * for a value's kind. Both code lookups share the table, so a changed entry affects reading and
 * writing alike.
 */
#include "kw/values/field_types.hpp"

namespace kw::values {

namespace {
// Indexed by the numeric value of TKwFieldTypes, so the order must follow the enum. Codes have one
// or two characters, a limit fieldTypeFromCode relies on.
constexpr std::string_view kCodes[kFieldTypeCount] = {
    "U",  "S",  "SI", "I",  "WI", "B",  "F",  "C",  "BC", "DD", "T",  "D",  "BY", "VB", "AI", "O",  "M",  "G",
    "FM", "PO", "DO", "TB", "CU", "FC", "W",  "L",  "AD", "AR", "RF", "DS", "OB", "OC", "V",  "IT", "ID", "GU",
    "DT", "FB", "WC", "WM", "OT", "OI", "WL", "SH", "BB", "FE", "CO", "PA", "ST", "TO", "OJ", "SN",
};
}  // namespace

std::string_view fieldTypeCode(TKwFieldTypes t) noexcept {
    return t < kFieldTypeCount ? kCodes[t] : std::string_view();
}

std::optional<TKwFieldTypes> fieldTypeFromCode(std::u16string_view code) noexcept {
    if (code.empty() || code.size() > 2) return std::nullopt;
    for (int i = 0; i < kFieldTypeCount; ++i) {
        std::string_view c = kCodes[i];
        if (c.size() != code.size()) continue;
        bool same = true;
        // The comparison is exact, including case: "SI" matches entry 2, "si" matches nothing.
        for (size_t k = 0; k < c.size(); ++k) same = same && char16_t(c[k]) == code[k];
        if (same) return TKwFieldTypes(i);
    }
    return std::nullopt;
}

TKwFieldTypes fieldTypeForKind(Kind kind) noexcept {
    switch (kind) {
        case kw_Exception:
        case kw_Text:
        case kw_String: return ft_String;
        case kw_WideString: return ft_WideString;
        case kw_Boolean: return ft_Boolean;
        case kw_Integer: return ft_Integer;
        // An unsigned 32-bit value can reach 4294967295, beyond int32_t, so it takes the 64-bit
        // field type.
        case kw_Cardinal:
        case kw_LargeInt:
        case kw_OID: return ft_Largeint;
        case kw_Float: return ft_Float;
        case kw_Currency: return ft_Currency;
        case kw_DateTime: return ft_DateTime;
        case kw_ByteStream:
        case kw_ByteArray: return ft_Blob;
        case kw_Array: return ft_Array;
        case kw_Record: return ft_ADT;
        case kw_DataSet: return ft_DataSet;
        default: return ft_Unknown;
    }
}

}  // namespace kw::values
