/*
 * Closes owned file descriptors and writes whole buffers to a descriptor.
 */
#include "kw/host/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kw::server {

void UniqueFd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int UniqueFd::close() noexcept {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    // Cleared even when ::close fails, so the same number is not closed twice.
    fd_ = -1;
    return rc;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "write failed");
        bytes.remove_prefix(std::size_t(n));
    }
}

}  // namespace kw::server
