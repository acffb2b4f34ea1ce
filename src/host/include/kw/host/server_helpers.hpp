// Small helpers of the server module: capacity texts, recursive listings and the
// port test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

// Decimal units with "0.##" and one blank: 1536 -> "1.54 KB", 999 -> "999 B",
// 1000000 -> "1 MB". Negative numbers give "0 B".
std::u16string fGetCapacity(int64_t bytes);

// Appends the full path of every file below folder (recursively, a folder's own
// files before its sub-folders) whose extension equals ext ignoring ASCII case (a
// missing leading "." is supplied); "*", "." or blank list every file. A missing
// folder adds nothing.
void SearchFileExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list);
// The same for folders: each matching folder is listed, then searched in turn
// (a folder that does not match is not searched).
void SearchDirExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list);

// True when a TCP socket cannot be bound on all IPv4 addresses at port (with
// SO_REUSEADDR, so sockets in TIME_WAIT do not count as busy). False when the
// socket cannot be created.
bool PortTCPIsOpen(int port);
// The port number of a SrvPort text; throws KwError("EConvertError",
// "'<text>' is not a valid integer value") when it is not an integer.
int portFromText(std::u16string_view text);

}  // namespace kw::server
