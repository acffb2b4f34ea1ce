// Session IDs: 128 bits from the operating system's cryptographic random
// source, written as 32 lower-case hex digits (safe in cookies and URLs).
#pragma once

#include <string>

namespace kw::server {

inline constexpr std::size_t kSessionIdBytes = 16;

// Throws std::runtime_error when the random source fails.
std::string newSessionId();

}  // namespace kw::server
