#include "file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kw/host/server_state.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void fileError(const char* what, const std::filesystem::path& path, int err) {
    kw::values::raiseUtf8(std::string(what) + " \"" + path.string() + "\". " + std::strerror(err));
}

}  // namespace

std::filesystem::path diskPath(std::u16string_view mapped) {
    return std::filesystem::path(kw::values::utf16ToUtf8(mapped));
}

std::u16string mapScriptPath(std::u16string_view scriptPath) { return kw::server::UrlToPath(scriptPath); }

std::u16string folderForm(std::u16string_view mapped) {
    std::u16string out(mapped);
    while (out.size() > 1 && out.back() == u'/' && out[out.size() - 2] == u'/') out.pop_back();
    if (out.empty() || out.back() != u'/') out.push_back(u'/');
    return out;
}

std::string readWholeFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fileError("Cannot open file", path, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fileError("Cannot read file", path, errno);
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) fileError("Cannot create file", path, errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fileError("Cannot write file", path, errno);
        }
        p += n;
        left -= size_t(n);
    }
    if (::close(fd.release()) != 0) fileError("Cannot write file", path, errno);
}

}  // namespace kw::functions
