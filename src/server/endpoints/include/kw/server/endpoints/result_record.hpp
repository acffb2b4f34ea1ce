// The result record R of the script provider: created as
// {"result":"error","msg":"parameter error"}; endpoints and script outcomes
// change its fields; sent as JSON when the response text stays blank.
#pragma once

#include <string>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::server {

kw::values::Value newResultRecord();
// Sets (or adds) a field of R.
void setResultField(kw::values::Value& r, std::u16string_view name, kw::values::Value v);
void setResultText(kw::values::Value& r, std::u16string_view name, std::u16string_view text);
// R's JSON text in UTF-8 with every character the ASCII form would escape as
// \uXXXX written as itself, passed through the ANSI code page (characters it
// cannot hold become "?"), as the envelope has always been sent.
std::string resultEnvelope(const kw::values::Value& r);

}  // namespace kw::server
