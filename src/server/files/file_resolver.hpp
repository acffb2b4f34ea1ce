#pragma once
// Maps a decoded request file name onto a root folder: containment, index
// pages, and the size of the file found.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::server {

// An absolute path with "." and ".." segments resolved and repeated "/"
// collapsed, lexically (links are not looked at). ".." at the top stays at
// "/". The result ends in "/" when the path ended in "/", "." or "..".
std::string normalizeAbsolutePath(std::string_view path);

struct ResolvedFile {
    enum class Kind { found, notFound, refused, hidden };
    Kind kind = Kind::notFound;
    std::string fullPath;      // the path looked at (folder paths end in "/")
    std::string relativePath;  // below the root, beginning with "/"
    std::uint64_t size = 0;    // when found
};

// root: a root folder as stored by the provider (absolute, lexically normal, no
// trailing "/"; a root that must refuse everything ends in "/").
// name: the decoded request file name, beginning with "/". "\" counts as "/".
// Refused: a NUL byte, a path leaving the root, or one containing "/..".
// Hidden: a file or folder below the root whose name begins with "." (the
// application's private data, ".git", ".env"), except the top folder
// "/.well-known/" and what it holds.
bool isHiddenPath(std::string_view relativePath);

ResolvedFile resolveFile(std::string_view root, std::string_view name, const std::vector<std::string>& indexPages);

}  // namespace kw::server
