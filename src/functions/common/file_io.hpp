// Whole-file reads and writes and the path conversions of the file functions.
// Disk paths are UTF-16 "/" paths as the path mapping returns them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kw::functions {

std::filesystem::path diskPath(std::u16string_view mapped);
// The script path mapped to disk (empty when it names no file).
std::u16string mapScriptPath(std::u16string_view scriptPath);
// The folder form of a mapped path: with one trailing "/".
std::u16string folderForm(std::u16string_view mapped);

// Reads the whole file. Throws KwError("Cannot open file \"<path>\". <reason>")
// or ("Cannot read file ...").
std::string readWholeFile(const std::filesystem::path& path);
// Creates or replaces the file with bytes. Throws KwError("Cannot create file
// \"<path>\". <reason>") or ("Cannot write file ...").
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kw::functions
