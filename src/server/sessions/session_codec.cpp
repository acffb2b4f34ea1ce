/*
 * Converts session variables to stored JSON and back, turning a KwError from the values library
 * into a session error that carries its text as the reason.
 */
#include "kw/server/sessions/session_codec.hpp"

#include "kw/server/sessions/session_error.hpp"
#include "kw/values/error.hpp"
#include "kw/values/json.hpp"

namespace kw::server {

std::string encodeSessionVariables(const kw::values::Value& variables) {
    std::string text;
    try {
        kw::values::writeStoredJSON(variables, text);
    } catch (const kw::values::KwError& e) {
        raiseSessionError(kSessionUnstorable, e.what());
    }
    return text;
}

kw::values::Value decodeSessionVariables(std::string_view text) {
    try {
        // The "{}" that kOpen stores for a new session is read here as well.
        return kw::values::readJSON(text, kw::values::JsonTop::Record);
    } catch (const kw::values::KwError& e) {
        raiseSessionError(kSessionUnreadable, e.what());
    }
}

}  // namespace kw::server
