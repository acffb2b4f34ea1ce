// Recursive listings of files and folders by extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

// Appends the full path of every file below folder (recursively, a folder's own
// files before its sub-folders) whose extension equals ext ignoring ASCII case (a
// missing leading "." is supplied); "*", "." or blank list every file. A missing
// folder adds nothing.
void SearchFileExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list);
// The same for folders: each matching folder is listed, then searched in turn
// (a folder that does not match is not searched).
void SearchDirExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list);

}  // namespace kw::server
