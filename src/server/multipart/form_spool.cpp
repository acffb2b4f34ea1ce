/*
 * Keeps appended bytes in a string until the limit would be passed, then moves them to an unnamed
 * file and stays with that file. Offsets count from the first byte ever appended, so those handed
 * out before the move remain valid after it. Whether file_ is set decides which store append, read
 * and copyTo use.
 */
#include "kw/server/multipart/form_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kw::server::multipart {
namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// An unnamed read-write file in dir: O_TMPFILE where the file system allows it,
// otherwise a named temporary that is unlinked at once.
UniqueFd anonymousFile(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
    std::string pattern = (dir / "kwform-XXXXXX").string();
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throwErrno("cannot create the form data file");
    ::unlink(name.data());
    return UniqueFd(fd);
}

}  // namespace

FormSpool::FormSpool(std::size_t memoryLimit, std::filesystem::path tempDir)
    : memoryLimit_(memoryLimit), tempDir_(std::move(tempDir)) {
    if (tempDir_.empty()) {
        const char* env = std::getenv("TMPDIR");
        tempDir_ = (env && *env) ? env : "/tmp";
    }
}

std::uint64_t FormSpool::append(std::string_view bytes) {
    std::uint64_t at = size_;
    // The check comes before the append, so memory_ never grows past the limit. With a limit of 10
    // and 8 bytes held, 2 more stay in memory, while 3 more cause the move.
    if (!file_ && memory_.size() + bytes.size() > memoryLimit_) spill();
    if (file_) {
        writeAll(file_.get(), bytes);
    } else {
        memory_.append(bytes);
    }
    size_ += bytes.size();
    return at;
}

void FormSpool::spill() {
    UniqueFd fd = anonymousFile(tempDir_);
    writeAll(fd.get(), memory_);
    // file_ is set only after the write succeeded. If creating or writing the file throws, the
    // bytes are still in memory_ and the spool still counts as not spilled.
    file_ = std::move(fd);
    // Swapping with an empty string gives the buffer back, which clear() need not do.
    std::string().swap(memory_);
}

std::string FormSpool::read(std::uint64_t offset, std::uint64_t length) const {
    // Written as a subtraction because offset + length could wrap around and pass the check.
    if (offset > size_ || length > size_ - offset) throw std::out_of_range("form data range");
    if (!file_) return memory_.substr(std::size_t(offset), std::size_t(length));
    std::string out(std::size_t(length), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // fewer bytes than asked, hence the loop.
        ssize_t n = ::pread(file_.get(), out.data() + done, out.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwErrno("cannot read the form data file");
        done += std::size_t(n);
    }
    return out;
}

void FormSpool::copyTo(std::uint64_t offset, std::uint64_t length,
                       const std::function<void(std::string_view)>& sink) const {
    if (offset > size_ || length > size_ - offset) throw std::out_of_range("form data range");
    if (!file_) {
        std::string_view bytes = std::string_view(memory_).substr(std::size_t(offset), std::size_t(length));
        // 300000 bytes reach the sink as pieces of 128000, 128000 and 44000.
        for (std::size_t at = 0; at < bytes.size(); at += kFileUploadCopySize)
            sink(bytes.substr(at, kFileUploadCopySize));
        return;
    }
    std::string block(kFileUploadCopySize, '\0');
    while (length > 0) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(length, block.size()));
        ssize_t n = ::pread(file_.get(), block.data(), want, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwErrno("cannot read the form data file");
        // The view points into block, which the next round overwrites, so the sink must use or
        // copy the bytes before it returns.
        sink(std::string_view(block.data(), std::size_t(n)));
        offset += std::uint64_t(n);
        length -= std::uint64_t(n);
    }
}

}  // namespace kw::server::multipart
