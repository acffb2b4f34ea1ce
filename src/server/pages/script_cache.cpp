/*
 * Takes the identity of script files (device, inode, size and modification time) and reads their
 * bytes together with it. The identity functions go by path, while readFileSnapshot opens the file
 * first and asks the open descriptor. Cached work can then be tied to the exact file it came from.
 */
#include "kw/server/pages/script_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kw::server {
namespace {

// Closes the descriptor on each way out of readFileSnapshot, also when a read or the resize
// throws.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int openRegular(const std::filesystem::path& file, struct stat& st) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory or device is reported as EISDIR. The code is picked before close, which may
        // change errno.
        int err = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "not a readable file: " + file.string());
    }
    return fd;
}

FileIdentity identityOf(const struct stat& st) {
    // Seconds and nanoseconds make one number: 2 s and 5 ns give 2000000005.
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::size_t FileIdentityHash::operator()(const FileIdentity& k) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(k.inode);
    auto mix = [&h](std::uint64_t v) {
        h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    mix(k.device);
    mix(k.size);
    mix(std::uint64_t(k.mtimeNs));
    return h;
}

FileIdentity fileIdentity(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    if (!S_ISREG(st.st_mode))
        throw std::system_error(EISDIR, std::generic_category(), "not a readable file: " + file.string());
    return identityOf(st);
}

// The quiet form of fileIdentity: a missing file, a failed stat and a non-regular file all give
// nullopt.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& file) noexcept {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityOf(st);
}

FileSnapshot readFileSnapshot(const std::filesystem::path& file) {
    struct stat st {};
    Fd fd{openRegular(file, st)};
    FileSnapshot snap;
    // Comes from the open descriptor, so identity and bytes belong to one file even if the path is
    // replaced in between.
    snap.identity = identityOf(st);
    snap.bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < snap.bytes.size()) {
        ssize_t n = ::read(fd.fd, snap.bytes.data() + done, snap.bytes.size() - done);
        // A signal interrupted the read before it got data; it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
        if (n == 0) break;  // shrank meanwhile
        done += std::size_t(n);
    }
    // Cuts off the unread tail, which would otherwise remain as zero bytes.
    snap.bytes.resize(done);
    return snap;
}

}  // namespace kw::server
