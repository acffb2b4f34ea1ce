// The size of a file or a transfer as people read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

// Decimal units with "0.##" and one blank: 1536 -> "1.54 KB", 999 -> "999 B",
// 1000000 -> "1 MB". Negative numbers give "0 B".
std::u16string fGetCapacity(int64_t bytes);

// "#,##0": decimal digits grouped by thousands with ",".
std::u16string formatThousands(int64_t n);

}  // namespace kw::server
