// Writing whole files so that they appear complete or not at all.
//
// The bytes go to a temporary file in the target's folder: an unnamed one
// (O_TMPFILE) where the file system has them, else a hidden ".kw-<random>.tmp"
// beside the target. Committing flushes the file to disk (fsync), puts it in place
// with one rename or link, and flushes the folder. Any failure removes the
// temporary and throws FileWriteError with the system's reason; a writer dropped
// without a commit leaves nothing behind. Every descriptor is close-on-exec.
//
// Two ways to commit:
//   commit()               replaces whatever the name held (rename over it);
//   commitUnderFreeName()  never replaces: takes the name, else "<stem>_2<ext>",
//                          "<stem>_3<ext>", ... (the first free one, claimed
//                          atomically, so writers racing for one name get distinct
//                          names), at most kMaxFreeNameTries names.
//
// Callers: uploads, JsonSave, Base64ToFile, CopyFile, the settings file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kw/host/unique_fd.hpp"

namespace kw::server {

// Names tried by commitUnderFreeName: the target's own and "_2" up to this number.
// Past it the commit fails with EEXIST.
inline constexpr int kMaxFreeNameTries = 10000;

// Which part of a write failed, so that callers can word their own messages.
enum class FileWriteStep {
    create,  // opening the folder or making the temporary file
    write,   // writing or flushing the bytes
    place,   // putting the file under its final name
};

class FileWriteError : public std::system_error {
public:
    FileWriteError(FileWriteStep step, int error, const std::filesystem::path& target);
    FileWriteStep step() const noexcept { return step_; }
    // The errno value and its text ("No such file or directory").
    int error() const noexcept { return code().value(); }
    std::string reason() const { return code().message(); }
    const std::filesystem::path& target() const noexcept { return target_; }

private:
    FileWriteStep step_;
    std::filesystem::path target_;
};

struct FileWriteOptions {
    // Permission bits of the new file; the process umask applies unless exactMode.
    mode_t mode = 0666;
    bool exactMode = false;
    // A symbolic link at the target is followed and the file it names is replaced
    // (the temporary goes into that file's folder). Otherwise the link itself is
    // replaced.
    bool throughLink = false;
    // A file that exists under the name keeps its permission bits (mode then
    // applies only when the file is new).
    bool keepMode = false;
    // Always use a named temporary, as on file systems without unnamed files.
    // For tests of that path; production code leaves it off.
    bool namedTemporary = false;
};

// A whole file written piece by piece. Open, append, then commit or abandon;
// after a failure, a commit or an abandon the writer is closed and its
// temporary is gone.
class FileWriter {
public:
    // Opens the temporary for target. Throws FileWriteError (step create), also
    // when target names no file ("", a folder form ending in "/", "." or "..").
    explicit FileWriter(const std::filesystem::path& target, FileWriteOptions options = {});
    ~FileWriter();
    FileWriter(FileWriter&&) noexcept = default;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Appends bytes. Throws FileWriteError (step write) and abandons.
    void append(std::string_view bytes);
    // Flushes and renames over the target; returns the path written (the target,
    // or with throughLink the file its link names). Throws FileWriteError.
    std::filesystem::path commit();
    // Flushes and links under the first free name (see above); returns it, in
    // the target's folder as given. Throws FileWriteError.
    std::filesystem::path commitUnderFreeName();
    // Removes the temporary; nothing is written. Safe to call twice.
    void abandon() noexcept;

    bool open() const noexcept { return file_.valid(); }
    const std::filesystem::path& target() const noexcept { return target_; }

private:
    [[noreturn]] void fail(FileWriteStep step, int error);
    void flush();
    void nameTemporary();
    void finish();

    std::filesystem::path target_;  // as the caller gave it
    std::filesystem::path folder_;  // where the file goes (the link's folder with throughLink)
    std::string name_;              // the final name within folder_
    UniqueFd folderFd_;
    UniqueFd file_;
    std::string temporaryName_;  // empty while the temporary is unnamed
};

// Writes bytes as target in one go (FileWriter + commit). Throws FileWriteError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         const FileWriteOptions& options = {});
// Writes bytes under the first free name for target (FileWriter +
// commitUnderFreeName) and returns that name. Throws FileWriteError.
std::filesystem::path writeFileUnderFreeName(const std::filesystem::path& target, std::string_view bytes,
                                             const FileWriteOptions& options = {});

// Removes the named temporaries (".kw-<16 hex digits>.tmp") that writers left
// below folder when the process ended before they finished (only on file systems
// without unnamed files). Run at start, before any writer of this process uses
// the folder. Returns how many were removed; errors are passed over.
std::int64_t removeLeftTemporaries(const std::filesystem::path& folder);

// The n-th candidate name for target: target itself for n <= 1, else "_<n>"
// before the last extension of the file name ("a/b.c/report.tar.gz", 2 gives
// "a/b.c/report.tar_2.gz"; "README" gives "README_2"; ".profile" gives ".profile_2").
std::filesystem::path numberedName(const std::filesystem::path& target, int n);

}  // namespace kw::server
