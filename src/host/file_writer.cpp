#include "kw/host/file_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kw::server {
namespace fs = std::filesystem;
namespace {

// Names made for named temporaries before giving up on EEXIST.
constexpr int kTemporaryNameTries = 100;

const char* stepText(FileWriteStep step) {
    switch (step) {
        case FileWriteStep::create: return "cannot create file ";
        case FileWriteStep::write: return "cannot write file ";
        case FileWriteStep::place: return "cannot store file ";
    }
    return "cannot write file ";
}

template <typename Call>
int retryOnInterrupt(Call call) {
    int rc;
    do rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

// ".kw-" and 16 random hexadecimal digits, then ".tmp": short enough for any
// final name's folder, hidden from listings that skip dot files.
std::string temporaryName() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != sizeof bits)
        bits = std::uint64_t(::getpid()) << 32 ^ std::uint64_t(reinterpret_cast<std::uintptr_t>(&bits));
    char text[32];
    std::snprintf(text, sizeof text, ".kw-%016llx.tmp", static_cast<unsigned long long>(bits));
    return text;
}

bool isTemporaryName(std::string_view name) {
    constexpr std::string_view head = ".kw-", tail = ".tmp";
    if (name.size() != head.size() + 16 + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
    for (char c : name.substr(head.size(), 16))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Links the unnamed file fd as folderFd/name. Through /proc/self/fd (no
// privilege needed); where /proc is not mounted, AT_EMPTY_PATH (needs
// CAP_DAC_READ_SEARCH). 0, or the errno value.
int linkUnnamed(int fd, int folderFd, const std::string& name) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (retryOnInterrupt([&] { return ::linkat(AT_FDCWD, procPath, folderFd, name.c_str(), AT_SYMLINK_FOLLOW); }) == 0)
        return 0;
    int error = errno;
    if (error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return error;
    if (retryOnInterrupt([&] { return ::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH); }) == 0) return 0;
    return errno;
}

// Renames folderFd/from to folderFd/to unless to exists. File systems without
// RENAME_NOREPLACE get a hard link and an unlink, which is as atomic. 0, or the
// errno value (EEXIST: taken).
int renameNoReplace(int folderFd, const std::string& from, const std::string& to) {
    if (retryOnInterrupt([&] { return ::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE); }) ==
        0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (retryOnInterrupt([&] { return ::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0); }) != 0) return errno;
    ::unlinkat(folderFd, from.c_str(), 0);
    return 0;
}

// Flushes the folder so that the new entry survives a crash. A failure changes
// nothing for the caller (the file is in place), so it is not reported; some
// file systems refuse fsync on folders.
void flushFolder(int folderFd) {
    UniqueFd folder(retryOnInterrupt([&] { return ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder) retryOnInterrupt([&] { return ::fsync(folder.get()); });
}

bool namesNoFile(const fs::path& name) { return name.empty() || name == "." || name == ".."; }

}  // namespace

FileWriteError::FileWriteError(FileWriteStep step, int error, const fs::path& target)
    : std::system_error(error, std::generic_category(), stepText(step) + target.string()),
      step_(step),
      target_(target) {}

FileWriter::FileWriter(const fs::path& target, FileWriteOptions options) : target_(target) {
    fs::path placed = target;
    struct stat existing {};
    bool exists = false;
    if (options.throughLink || options.keepMode) {
        std::error_code ec;
        if (options.throughLink && fs::is_symlink(target, ec)) {
            fs::path resolved = fs::canonical(target, ec);
            if (!ec) placed = resolved;  // a dangling link is replaced itself
        }
        exists = ::stat(placed.c_str(), &existing) == 0;
    }
    if (namesNoFile(placed.filename())) fail(FileWriteStep::create, EISDIR);
    folder_ = placed.parent_path();
    name_ = placed.filename().string();

    const fs::path folder = folder_.empty() ? fs::path(".") : folder_;
    folderFd_ = UniqueFd(retryOnInterrupt([&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folderFd_) fail(FileWriteStep::create, errno);

    if (!options.namedTemporary) {
        file_ = UniqueFd(retryOnInterrupt(
            [&] { return ::openat(folderFd_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, options.mode); }));
        // These mean that the kernel or the file system has no unnamed files.
        if (!file_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(FileWriteStep::create, errno);
    }
    for (int i = 0; !file_ && i < kTemporaryNameTries; ++i) {
        std::string name = temporaryName();
        file_ = UniqueFd(retryOnInterrupt([&] {
            return ::openat(folderFd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
        }));
        if (file_) temporaryName_ = std::move(name);
        else if (errno != EEXIST) fail(FileWriteStep::create, errno);
    }
    if (!file_) fail(FileWriteStep::create, EEXIST);

    mode_t exact = options.mode & 07777;
    bool setMode = options.exactMode;
    if (options.keepMode && exists) {
        exact = existing.st_mode & 07777;
        setMode = true;
    }
    if (setMode && ::fchmod(file_.get(), exact) != 0) fail(FileWriteStep::create, errno);
}

FileWriter::~FileWriter() { abandon(); }

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        abandon();
        target_ = std::move(other.target_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        folderFd_ = std::move(other.folderFd_);
        file_ = std::move(other.file_);
        temporaryName_ = std::move(other.temporaryName_);
    }
    return *this;
}

void FileWriter::fail(FileWriteStep step, int error) {
    abandon();
    throw FileWriteError(step, error, target_);
}

void FileWriter::abandon() noexcept {
    if (!temporaryName_.empty() && folderFd_) ::unlinkat(folderFd_.get(), temporaryName_.c_str(), 0);
    temporaryName_.clear();
    file_.reset();
}

void FileWriter::append(std::string_view bytes) {
    if (!file_) fail(FileWriteStep::write, EBADF);
    try {
        writeAll(file_.get(), bytes);
    } catch (const std::system_error& e) {
        fail(FileWriteStep::write, e.code().value());
    }
}

// The bytes reach the disk before the name does, so a crash never leaves the
// final name on an empty or partial file.
void FileWriter::flush() {
    if (!file_) fail(FileWriteStep::write, EBADF);
    if (retryOnInterrupt([&] { return ::fsync(file_.get()); }) != 0) fail(FileWriteStep::write, errno);
}

// Gives an unnamed temporary a hidden name, so that it can be renamed over the
// target (linkat cannot replace).
void FileWriter::nameTemporary() {
    if (!temporaryName_.empty()) return;
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        std::string name = temporaryName();
        int error = linkUnnamed(file_.get(), folderFd_.get(), name);
        if (error == 0) {
            temporaryName_ = std::move(name);
            return;
        }
        if (error != EEXIST) fail(FileWriteStep::place, error);
    }
    fail(FileWriteStep::place, EEXIST);
}

void FileWriter::finish() {
    temporaryName_.clear();
    file_.reset();  // the bytes are on disk: close has nothing left to report
    flushFolder(folderFd_.get());
    folderFd_.reset();
}

fs::path FileWriter::commit() {
    flush();
    nameTemporary();
    if (retryOnInterrupt(
            [&] { return ::renameat(folderFd_.get(), temporaryName_.c_str(), folderFd_.get(), name_.c_str()); }) != 0)
        fail(FileWriteStep::place, errno);
    finish();
    return folder_ / name_;
}

fs::path FileWriter::commitUnderFreeName() {
    flush();
    const fs::path name(name_);
    for (int n = 1; n <= kMaxFreeNameTries; ++n) {
        const std::string candidate = numberedName(name, n).string();
        int error = temporaryName_.empty() ? linkUnnamed(file_.get(), folderFd_.get(), candidate)
                                           : renameNoReplace(folderFd_.get(), temporaryName_, candidate);
        if (error == EEXIST) continue;
        if (error != 0) fail(FileWriteStep::place, error);
        finish();
        return folder_ / candidate;
    }
    fail(FileWriteStep::place, EEXIST);
}

void writeFileAtomically(const fs::path& target, std::string_view bytes, const FileWriteOptions& options) {
    FileWriter writer(target, options);
    writer.append(bytes);
    writer.commit();
}

fs::path writeFileUnderFreeName(const fs::path& target, std::string_view bytes, const FileWriteOptions& options) {
    FileWriter writer(target, options);
    writer.append(bytes);
    return writer.commitUnderFreeName();
}

fs::path numberedName(const fs::path& target, int n) {
    if (n <= 1) return target;
    const fs::path file = target.filename();
    std::string numbered = file.stem().string();
    numbered += '_';
    numbered += std::to_string(n);
    numbered += file.extension().string();
    return target.parent_path() / numbered;
}

std::int64_t removeLeftTemporaries(const std::filesystem::path& folder) {
    std::int64_t removed = 0;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    for (std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || it->is_symlink(fec) || !isTemporaryName(it->path().filename().string()))
            continue;
        if (std::filesystem::remove(it->path(), fec)) ++removed;
    }
    return removed;
}

}  // namespace kw::server
