// The stored text of a session's variables (a record): the value model's JSON in
// its stored form, so that every kind the JSON carries comes back as it went in,
// date-times included (as "\/Date(ms)\/", never the plain-text date form).
#pragma once

#include <string>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::server {

// Throws the kSessionUnstorable error for a code value (or a float that is not
// finite) anywhere inside.
std::string encodeSessionVariables(const kw::values::Value& variables);
// Throws the kSessionUnreadable error when text is no JSON record.
kw::values::Value decodeSessionVariables(std::string_view text);

}  // namespace kw::server
