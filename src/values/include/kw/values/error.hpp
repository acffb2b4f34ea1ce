// The one exception type of the whole server. Every user-visible failure is a
// KwError carrying the class name that messages quote ("Exception",
// "EConvertError", "EKwScript", "EKwBadFunctionName", ...) and the exact
// message text (UTF-16). what() gives the message in UTF-8.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kw::values {

// Class names used by the value model itself.
inline constexpr std::string_view kErrException = "Exception";    // plain errors
inline constexpr std::string_view kErrConvert = "EConvertError";  // text that is no number/date
inline constexpr std::string_view kErrScript = "EKwScript";       // the engine's errors, the memory budget's too

class KwError : public std::exception {
public:
    // className: quoted by hosts when they rework the message; message: UTF-16 text.
    KwError(std::string_view className, std::u16string message);
    // Same, the message given as UTF-8 (convenient for literals).
    static KwError utf8(std::string_view className, std::string_view messageUtf8);

    const std::string& className() const noexcept { return class_; }
    const std::u16string& message() const noexcept { return message_; }
    // The message in UTF-8.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string class_;
    std::u16string message_;
    std::string what_;
};

// Throws KwError(kErrException, message).
[[noreturn]] void raise(std::u16string message);
[[noreturn]] void raiseUtf8(std::string_view messageUtf8);
// Throws KwError(className, message).
[[noreturn]] void raise(std::string_view className, std::u16string message);
[[noreturn]] void raiseUtf8(std::string_view className, std::string_view messageUtf8);

}  // namespace kw::values
