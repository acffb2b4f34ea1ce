// Server root and the mapping from virtual paths to files.
//
// Disk paths use "/". A "\" in a folder value or a virtual path is read as "/".
// ".\" or "./" at the start of a folder value, and any folder value that does not
// begin with "/", are relative to the server root. Nothing is case-folded on its
// way to the disk; containment is decided on the lexically normalised path, so
// symbolic links that the operator placed inside a root are followed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

// The folder that holds SrvConfig.ini: rootOption (--root) when not empty, else
// $KWELBRIX_ROOT when set and not empty, else the executable's folder. The result
// is absolute and lexically normal, without a trailing separator.
std::filesystem::path resolveServerRoot(const std::string& rootOption);
// The running executable (/proc/self/exe) and its file name.
std::filesystem::path executablePath();
std::string executableName();

// Path text helpers working on UTF-16 with "/" separators.
std::u16string backslashToSlash(std::u16string_view text);
std::u16string withTrailingSlash(std::u16string_view text);
// The root as UTF-16 text ending in "/".
std::u16string rootText(const std::filesystem::path& root);
// True when path (absolute) is folder itself or lies below it, compared
// case-sensitively after lexical normalisation.
bool pathWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// getPath: a configured folder text as an absolute folder path ending in "/".
// "\" reads as "/"; a leading "./" (or ".\") and any text not starting with "/"
// are taken relative to root; dot segments are resolved lexically.
std::u16string getPath(const std::filesystem::path& root, std::u16string_view folderText);

// A file named by a setting: a relative name is taken against root; the result is
// lexically normal.
std::filesystem::path settingFile(const std::filesystem::path& root, std::u16string_view value);

// The folder named by a setting (as settingFile), without a trailing "/"; empty
// for a blank setting.
std::filesystem::path settingFolder(const std::filesystem::path& root, std::u16string_view value);

// UrlToPath: the file named by a virtual path under the host list (lines
// "name=folder", "/cache=.\cache" among them). Removes ":" and ".." segments, then
// maps the first directory prefix (/a, then /a/b, ...) that is a host name
// (ignoring ASCII case) to that line's folder, else uses the first line's folder. Returns the folder
// itself (ending in "/") when the whole path is a host name, and empty text when
// the path names no file. The result never lies outside the folder it was mapped to.
std::u16string UrlToPath(const std::filesystem::path& root, const std::vector<std::u16string>& hostLines,
                         std::u16string_view virtualPath);

}  // namespace kw::server
