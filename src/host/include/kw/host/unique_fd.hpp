// An owned file descriptor and the write loop every descriptor user needs.
#pragma once

#include <string_view>
#include <utility>

namespace kw::server {

// Owns one file descriptor (-1: none) and closes it on destruction. Moves empty
// the source; the destructor never reports, close() does.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now, ignoring the result.
    void reset() noexcept;
    // Closes now; 0, or -1 with errno set (a delayed write error, for example).
    // Never retried on EINTR: the descriptor is gone either way.
    int close() noexcept;

private:
    int fd_;
};

// Writes all bytes to fd, retrying on EINTR and after short writes. Throws
// std::system_error with the system's reason (EIO when write makes no progress).
void writeAll(int fd, std::string_view bytes);

}  // namespace kw::server
