// Append-only store for the bytes of one request's form data. Bytes stay in
// memory until the total passes the memory limit; then everything moves to an
// anonymous temporary file (never visible in the file system, gone when the
// spool is destroyed) and later bytes are appended there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kw::server::multipart {

// Form data held in memory before it is moved to a temporary file.
inline constexpr std::size_t kFormPostCacheSize = 2097152;
// Block size for copying an uploaded file out of the form data.
inline constexpr std::size_t kFileUploadCopySize = 128000;

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const noexcept { return fd_; }
    int release() noexcept { int f = fd_; fd_ = -1; return f; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes all bytes to fd, retrying on EINTR; throws std::system_error.
void writeAll(int fd, std::string_view bytes);

class FormSpool {
public:
    // tempDir: where the temporary file goes; empty means $TMPDIR or /tmp.
    explicit FormSpool(std::size_t memoryLimit = kFormPostCacheSize,
                       std::filesystem::path tempDir = {});

    // Appends bytes; returns the offset at which they start. Throws
    // std::system_error when the temporary file cannot be made or written.
    std::uint64_t append(std::string_view bytes);
    std::uint64_t size() const noexcept { return size_; }
    bool spilled() const noexcept { return static_cast<bool>(file_); }
    // Bytes [offset, offset+length) as a string. Throws std::out_of_range past the end.
    std::string read(std::uint64_t offset, std::uint64_t length) const;
    // Writes bytes [offset, offset+length) to fd in blocks of kFileUploadCopySize.
    void copyTo(std::uint64_t offset, std::uint64_t length, int fd) const;

private:
    void spill();

    std::size_t memoryLimit_;
    std::filesystem::path tempDir_;
    std::string memory_;
    UniqueFd file_;
    std::uint64_t size_ = 0;
};

}  // namespace kw::server::multipart
