// Append-only store for the bytes of one request's form data. Bytes stay in
// memory until the total passes the memory limit; then everything moves to an
// anonymous temporary file (never visible in the file system, gone when the
// spool is destroyed) and later bytes are appended there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kw/host/unique_fd.hpp"

namespace kw::server::multipart {

// Form data held in memory before it is moved to a temporary file.
inline constexpr std::size_t kFormPostCacheSize = 2097152;
// Block size for copying an uploaded file out of the form data.
inline constexpr std::size_t kFileUploadCopySize = 128000;

class FormSpool {
public:
    // tempDir: where the temporary file goes; empty means $TMPDIR or /tmp.
    explicit FormSpool(std::size_t memoryLimit = kFormPostCacheSize, std::filesystem::path tempDir = {});

    // Appends bytes; returns the offset at which they start. Throws
    // std::system_error when the temporary file cannot be made or written.
    std::uint64_t append(std::string_view bytes);
    std::uint64_t size() const noexcept { return size_; }
    bool spilled() const noexcept { return static_cast<bool>(file_); }
    // Bytes [offset, offset+length) as a string. Throws std::out_of_range past the end.
    std::string read(std::uint64_t offset, std::uint64_t length) const;
    // Hands bytes [offset, offset+length) to sink in pieces of at most
    // kFileUploadCopySize. Throws std::out_of_range past the end, std::system_error
    // when the temporary file cannot be read, and whatever sink throws.
    void copyTo(std::uint64_t offset, std::uint64_t length, const std::function<void(std::string_view)>& sink) const;

private:
    void spill();

    std::size_t memoryLimit_;
    std::filesystem::path tempDir_;
    std::string memory_;
    UniqueFd file_;
    std::uint64_t size_ = 0;
};

}  // namespace kw::server::multipart
