/*
 * Builds the message "ES:SESSION:" plus text, adds ": " and the reason only when one is given, and
 * raises it.
 */
#include "kw/server/sessions/session_error.hpp"

#include <string>

#include "kw/values/error.hpp"

namespace kw::server {

void raiseSessionError(std::string_view text, std::string_view reason) {
    std::string message = "ES:SESSION:" + std::string(text);
    if (!reason.empty()) message += ": " + std::string(reason);
    kw::values::raiseUtf8(message);
}

}  // namespace kw::server
