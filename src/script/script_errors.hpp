// Class names that the script engine's messages quote, and the helpers that raise them.
#pragma once

#include <string>
#include <string_view>

#include <cstdint>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::script {

inline constexpr std::string_view kErrException = "Exception";
inline constexpr std::string_view kErrScript = kw::values::kErrScript;  // compile and run errors
inline constexpr std::string_view kErrForward = "EKwForward";           // run errors on their way up
inline constexpr std::string_view kErrBadFunctionName = "EKwBadFunctionName";

// Throws KwError("EKwScript", message).
[[noreturn]] inline void raiseScript(std::u16string message) {
    throw kw::values::KwError(kErrScript, std::move(message));
}

}  // namespace kw::script

namespace kw::script {

// "[row:column]": the one form in which positions appear in messages.
inline std::u16string formatPosition(uint32_t row, uint32_t col) {
    std::u16string s = u"[";
    s += kw::values::intToText(row);
    s += u':';
    s += kw::values::intToText(col);
    s += u']';
    return s;
}

}  // namespace kw::script
