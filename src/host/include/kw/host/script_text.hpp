// How the hosts of a script run (pages, Include, tasks) read script files and
// word the errors of a run.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace kw::server {

// The text of an error as the hosts rework it: the message of a KwError, else
// what() read as UTF-8.
std::u16string errorText(const std::exception& e);

// The rewrites applied to an error message before it is shown, each to every
// occurrence, case-sensitive, in this order: " EKwScript compiling " by
// "Kwelbrix"; "KW Function" by "Function"; CR LF removed; " EKwScript in"
// removed; " in FunctionGroup" removed; and, for Include only,
// "Exception AssignmentES:" removed.
std::u16string reworkErrorMessage(std::u16string message, bool forInclude);

// Decodes a script file's bytes as UTF-8, skipping a leading byte-order mark.
std::u16string decodeScriptText(std::string_view bytes);

// Reads a script file and decodes it so. Throws KwError ("Cannot open file ...",
// "Cannot read file ...") when it cannot be read.
std::u16string readScriptFile(const std::filesystem::path& file);

}  // namespace kw::server
