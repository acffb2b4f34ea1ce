// Whole-file reads, writes and copies and the path conversions of the file functions.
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
// Creates or replaces the file with bytes, whole or not at all: a symbolic link
// is followed and an existing file keeps its permission bits. Throws
// KwError("Cannot create file \"<path>\". <reason>") when the file cannot be made
// or put in place, ("Cannot write file ...") when its bytes cannot be written.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Copies source over target (CopyFile), whole or not at all: the copy takes the
// source's permission bits and a symbolic link at target is followed. False when
// source is no regular file, target is something other than a file or is source
// itself, or anything fails.
bool copyWholeFile(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace kw::functions
