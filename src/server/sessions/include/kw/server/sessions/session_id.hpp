// Session IDs: 128 bits from the operating system's cryptographic random
// source, written as 32 upper-case hex digits (safe in cookies and URLs; script
// reads upper-case the names they pass on, so the store also finds IDs ignoring
// ASCII case).
#pragma once

#include <string>

namespace kw::server {

inline constexpr std::size_t kSessionIdBytes = 16;

// Throws std::runtime_error when the random source fails.
std::string newSessionId();

}  // namespace kw::server
