// From a driver's cell to the value a dataset row stores, by the column's field
// type; and the text form a column shows in the exports.
#pragma once

#include <string>

#include "functions/database/driver.hpp"
#include "kw/values/value.hpp"

namespace kw::functions::database {

// The value stored for a cell of a column of type `type` (a null cell gives the
// null value). Text kinds become text; floats, BCD and extended floats a float;
// currency a currency; dates and times a date-time; bytes, GUIDs and the other
// short binary kinds an 8-bit string; long binary kinds a byte stream (a graphic
// or typed-binary column loses its 8-byte header when one is present); integer
// and boolean kinds keep their own kind (a 32-bit column holding a larger number
// becomes a large integer rather than being cut). A cell the type cannot read
// (a text in a date column of SQLite, which stores any value anywhere) keeps its
// text.
kw::values::Value cellValue(const Cell& cell, kw::values::TKwFieldTypes type);

// The column's text form: dates as "yyyy-MM-dd", times as "HH:nn:ss", date-times
// as "yyyy-MM-dd HH:nn:ss", every other value by its own text form.
std::u16string columnText(const kw::values::Value& value, kw::values::TKwFieldTypes type);
void appendColumnText(std::u16string& out, const kw::values::Value& value, kw::values::TKwFieldTypes type);

// The graphic header rule: a 2-byte count equal to 1, a 2-byte type equal to
// 0x0100 and a 4-byte size equal to the rest's length (all little-endian).
bool hasGraphicHeader(std::string_view bytes) noexcept;

}  // namespace kw::functions::database
