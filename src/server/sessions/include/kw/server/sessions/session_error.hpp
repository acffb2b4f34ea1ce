// The errors of the session operations, in the designed "ES:SESSION:" form so
// that a page shows them in its JSON envelope. Every text is written here once.
#pragma once

#include <string_view>

namespace kw::server {

inline constexpr std::string_view kSessionUnreachable = "The session store is not reachable";
inline constexpr std::string_view kSessionRefused = "The session store refused the request";
inline constexpr std::string_view kSessionUnreadable = "The stored session can not be read";
inline constexpr std::string_view kSessionLockLost = "The session lock expired before its changes were saved";
// Followed by ": " and the value model's reason ("A code value has no stored form.").
inline constexpr std::string_view kSessionUnstorable = "A session variable can not be stored";

// Throws KwError("Exception", "ES:SESSION:" + text [+ ": " + reason]).
[[noreturn]] void raiseSessionError(std::string_view text, std::string_view reason = {});

}  // namespace kw::server
