// The number-format mini-language of FormatFloat.
//
//   0      a digit, padded with zero        #      a digit when needed
//   .      the decimal separator            ,      thousands grouping (integer part)
//   E+ E- e+ e-  scientific notation; the "0"s that follow give the minimum
//          number of exponent digits ("E+" always writes the sign, "E-" only "-")
//   'x' "x"  quoted text, copied literally  ;      section separator:
//          positive;negative;zero (a missing or empty section falls back to the
//          first, which then gets a "-" in front of negative numbers)
// Every other character is copied. The separators are fixed: "." and ",".
// The value is first taken to 15 significant digits and then rounded half away
// from zero to the number of digit places after the decimal point, so 1.005
// formats with "0.00" as 1.01, as a reader of the decimal text would expect.
#pragma once

#include <string>
#include <string_view>

#include "kw/values/text_builder.hpp"

namespace kw::functions {

// Formats value with a non-empty format (the caller handles an empty format by
// the general float text form). Not-a-number and infinities give "NAN", "INF"
// and "-INF". Never throws except std::bad_alloc.
std::u16string formatFloat(std::u16string_view format, double value);
// The same appended to out.
void formatFloat(kw::values::TextBuilder& out, std::u16string_view format, double value);

}  // namespace kw::functions
