// Safe extraction of a zip archive into a folder (libzip).
//
// Every entry, in archive order, is written below the destination with its
// relative folders created as needed, replacing existing files. An entry is
// skipped, not written, when its name is absolute ("/x", "C:/x"), when its ".."
// segments climb above the destination, when it is a symbolic link, or when
// the way to it passes through a symbolic link or a non-folder already present
// (files are opened without following links, folder by folder). "\" in names
// reads as "/". Data is streamed through a fixed buffer, so memory stays bounded
// whatever the archive claims; the total written is capped as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kw::functions {

inline constexpr uint64_t kUnzipMaxTotalBytes = uint64_t(4) << 30;  // bytes written per archive
inline constexpr size_t kUnzipBufferBytes = 64 * 1024;

struct UnzipLimits {
    uint64_t maxTotalBytes = kUnzipMaxTotalBytes;
};

struct UnzipCounts {
    int64_t entries = 0;  // every entry of the archive
    int64_t folders = 0;  // entries that are folders (name ending in "/", or marked so)
    int64_t written = 0;  // files written
    int64_t skipped = 0;  // entries refused (outside, links, blocked paths)
};

// The file is not a zip archive libzip can open (bad or corrupt central directory).
class InvalidZipArchive : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether libzip opens the file as a zip archive.
bool isZipArchive(const std::filesystem::path& archive);

// Extracts archive into destination (an existing folder). Throws
// InvalidZipArchive when the archive cannot be opened; any later failure (a
// damaged entry, a write error, the size cap) raises KwError("Exception", the
// reason) and leaves the files written before it in place.
UnzipCounts extractZip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const UnzipLimits& limits = {});

}  // namespace kw::functions
