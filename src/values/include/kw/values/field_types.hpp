// Dataset field types and their short codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kw/values/kinds.hpp"

namespace kw::values {

enum TKwFieldTypes : uint8_t {
    ft_Unknown,
    ft_String,
    ft_Smallint,
    ft_Integer,
    ft_Word,
    ft_Boolean,
    ft_Float,
    ft_Currency,
    ft_BCD,
    ft_Date,
    ft_Time,
    ft_DateTime,
    ft_Bytes,
    ft_VarBytes,
    ft_AutoInc,
    ft_Blob,
    ft_Memo,
    ft_Graphic,
    ft_FmtMemo,
    ft_ParadoxOle,
    ft_DBaseOle,
    ft_TypedBinary,
    ft_Cursor,
    ft_FixedChar,
    ft_WideString,
    ft_Largeint,
    ft_ADT,
    ft_Array,
    ft_Reference,
    ft_DataSet,
    ft_OraBlob,
    ft_OraClob,
    ft_Variant,
    ft_Interface,
    ft_IDispatch,
    ft_Guid,
    ft_TimeStamp,
    ft_FMTBcd,
    ft_FixedWideChar,
    ft_WideMemo,
    ft_OraTimeStamp,
    ft_OraInterval,
    ft_LongWord,
    ft_Shortint,
    ft_Byte,
    ft_Extended,
    ft_Connection,
    ft_Params,
    ft_Stream,
    ft_TimeStampOffset,
    ft_Object,
    ft_Single,
};
inline constexpr int kFieldTypeCount = 52;

// "U", "S", "SI", ... ; "" for a number outside the enumeration.
std::string_view fieldTypeCode(TKwFieldTypes t) noexcept;
// The type of a short code (exact, upper-case), or nullopt.
std::optional<TKwFieldTypes> fieldTypeFromCode(std::u16string_view code) noexcept;
// The type a field of unknown type takes from the first value written to it.
TKwFieldTypes fieldTypeForKind(Kind kind) noexcept;

}  // namespace kw::values
