/*
 * Builds KwError objects from UTF-16 or UTF-8 text and throws them through the raise helpers,
 * which use kErrException when no class name is given.
 */
#include "kw/values/error.hpp"

#include "kw/values/utf.hpp"

namespace kw::values {

// what_ is converted from message_ because the parameter has been moved from by then; message_
// must therefore be declared before what_.
KwError::KwError(std::string_view className, std::u16string message)
    : class_(className), message_(std::move(message)), what_(utf16ToUtf8(message_)) {}

KwError KwError::utf8(std::string_view className, std::string_view messageUtf8) {
    return KwError(className, utf8ToUtf16(messageUtf8));
}

void raise(std::u16string message) { throw KwError(kErrException, std::move(message)); }
void raiseUtf8(std::string_view messageUtf8) { throw KwError::utf8(kErrException, messageUtf8); }
void raise(std::string_view className, std::u16string message) { throw KwError(className, std::move(message)); }
void raiseUtf8(std::string_view className, std::string_view messageUtf8) {
    throw KwError::utf8(className, messageUtf8);
}

}  // namespace kw::values
