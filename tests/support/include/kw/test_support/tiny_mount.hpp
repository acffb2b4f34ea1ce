// A small tmpfs mounted on a folder for as long as the object lives, so that a
// test can fill a file system. Mounting needs root; where it is refused,
// mounted() is false and reason() says why (the test then skips).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kw::test_support {

class TinyMount {
public:
    // size: the tmpfs size option, such as "64k".
    TinyMount(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (::mount("kwtiny", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0)
            mounted_ = true;
        else reason_ = std::strerror(errno);
    }
    ~TinyMount() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    TinyMount(const TinyMount&) = delete;
    TinyMount& operator=(const TinyMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace kw::test_support
