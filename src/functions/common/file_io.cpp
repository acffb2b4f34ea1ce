/*
 * Converts script paths to disk paths and reads, writes and copies whole files for the script
 * functions. Reading and copying share one loop that passes the data on in pieces, so a copy does
 * not hold the whole file in memory. Reading and writing report failures by raising an error with
 * the path and system message, while copying answers false.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kw/host/file_writer.hpp"
#include "kw/host/server_state.hpp"
#include "kw/host/unique_fd.hpp"
#include "kw/values/error.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

constexpr size_t kReadPieceBytes = 65536;

// err is passed in as a value because building the message could change errno.
[[noreturn]] void fileError(const char* what, const std::filesystem::path& path, int err) {
    kw::values::raiseUtf8(std::string(what) + " \"" + path.string() + "\". " + std::strerror(err));
}

// Hands everything fd yields from its position to sink, in pieces of at most
// kReadPieceBytes. 0, or the errno value of a failed read.
template <typename Sink>
int readPieces(int fd, Sink&& sink) {
    char buf[kReadPieceBytes];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has not failed and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // The view points into buf, which the next read overwrites, so sink must use or copy the
        // bytes before it returns.
        sink(std::string_view(buf, size_t(n)));
    }
}

}  // namespace

std::filesystem::path diskPath(std::u16string_view mapped) {
    return std::filesystem::path(kw::values::utf16ToUtf8(mapped));
}

std::u16string mapScriptPath(std::u16string_view scriptPath) { return kw::server::UrlToPath(scriptPath); }

std::u16string folderForm(std::u16string_view mapped) {
    std::u16string out(mapped);
    while (out.size() > 1 && out.back() == u'/' && out[out.size() - 2] == u'/') out.pop_back();
    // The result ends in exactly one slash: "a" and "a//" both become "a/", and an empty text
    // becomes "/".
    if (out.empty() || out.back() != u'/') out.push_back(u'/');
    return out;
}

std::string readWholeFile(const std::filesystem::path& path) {
    kw::server::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) fileError("Cannot open file", path, errno);
    std::string out;
    auto append = [&](std::string_view piece) {
        // Refused before it grows past the run's memory budget (the text made of it
        // is charged once it exists).
        kw::values::checkMemory(out.size() + piece.size());
        out += piece;
    };
    if (int err = readPieces(fd.get(), append)) fileError("Cannot read file", path, err);
    return out;
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    using kw::server::FileWriteStep;
    try {
        kw::server::writeFileAtomically(path, bytes, {.throughLink = true, .keepMode = true});
    } catch (const kw::server::FileWriteError& e) {
        fileError(e.step() == FileWriteStep::write ? "Cannot write file" : "Cannot create file", path, e.error());
    }
}

bool copyWholeFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    kw::server::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat from {
    }, to{};
    // Type and mode come from the open descriptor, so they describe the very file that is copied.
    if (!in || ::fstat(in.get(), &from) != 0 || !S_ISREG(from.st_mode)) return false;
    // A target that does not exist passes. Comparing device and inode finds the source under
    // another spelling or through a link, where writing would hit the file being read.
    if (::stat(target.c_str(), &to) == 0 &&
        (!S_ISREG(to.st_mode) || (to.st_dev == from.st_dev && to.st_ino == from.st_ino)))
        return false;
    try {
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        kw::server::FileWriter out(target, {.mode = from.st_mode & 07777, .exactMode = true, .throughLink = true});
        // A failed read returns before commit, so a partly read source is never committed.
        if (readPieces(in.get(), [&](std::string_view piece) { out.append(piece); }) != 0) return false;
        out.commit();
        return true;
    } catch (const kw::server::FileWriteError&) {
        return false;
    }
}

}  // namespace kw::functions
