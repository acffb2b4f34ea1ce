// The result shapes of the built-in functions, and the presets a table row can
// name as its default or fallback result.
//
//   simple value     Call::setText, setInteger, ...
//   record           Call::set(a record value)
//   list record      {"r":[text, text, ...]}        listRecord()
//   numbered record  {"0":text, "1":text, ...}      numberedRecord()
//   JSON text        a Text holding a JSON object   Call::setText
//   nothing          the holder stays empty         Call::setNothing
#pragma once

#include <string>
#include <vector>

#include "kw/values/holder.hpp"
#include "kw/values/value.hpp"

namespace kw::functions {

// A record with one field "r" holding an array of the texts, in order.
kw::values::Value listRecord(const std::vector<std::u16string>& items);
kw::values::Value listRecord(std::vector<std::u16string>&& items);
// A record whose fields "0", "1", ... hold the texts, in order.
kw::values::Value numberedRecord(const std::vector<std::u16string>& items);

// Presets (ResultSetter): each replaces what the holder has.
void presetFalse(kw::values::TKwValue& result);
void presetZeroInteger(kw::values::TKwValue& result);
void presetZeroFloat(kw::values::TKwValue& result);
void presetMinusOne(kw::values::TKwValue& result);  // LargeInt -1
void presetZeroDateTime(kw::values::TKwValue& result);
void presetMinusOneDateTime(kw::values::TKwValue& result);
void presetEmptyRecord(kw::values::TKwValue& result);
void presetEmptyList(kw::values::TKwValue& result);  // {"r":[]}
void presetZeroText(kw::values::TKwValue& result);   // Text "0"
void presetNull(kw::values::TKwValue& result);

}  // namespace kw::functions
