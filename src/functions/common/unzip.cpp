/*
 * Checks zip archives and extracts them below an existing folder through libzip. For each entry
 * extractZip reads the name and attributes, turns the name into folder segments, opens the parent
 * folders one by one from the destination's descriptor and copies the data in pieces. Entries that
 * would land outside, are links or have a blocked path are counted as skipped, while read and
 * write errors and exceeded limits raise and end the extraction. Files written before such an
 * error stay on disk.
 */
#include "kw/functions/common/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kw/host/unique_fd.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "zip_library.hpp"

namespace kw::functions {
namespace {

using kw::server::UniqueFd;

struct ZipCloser {
    // discard closes the archive without writing anything back to it.
    void operator()(zip_t* z) const noexcept { libzip().discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const noexcept { libzip().fclose(f); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

[[noreturn]] void fail(const std::string& utf8) { kw::values::raiseUtf8(utf8); }

std::string errnoText(int err) { return std::strerror(err); }

// The entry name as folder segments below the destination, or nullopt when
// it would land outside (absolute, drive prefix, ".." above the top).
std::optional<std::vector<std::string>> safeSegments(std::string name) {
    // Backslashes are turned first, so the checks below see "..\x" as "../x".
    for (char& c : name)
        if (c == '\\') c = '/';
    if (!name.empty() && name[0] == '/') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    std::vector<std::string> segments;
    size_t start = 0;
    // The bound includes name.size(), so an empty name runs once and yields an empty list, not
    // nullopt. The last segment sets start to size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string seg = name.substr(start, slash - start);
        if (seg == "..") {
            // "a/../b" gives just "b", but in "a/../../b" the second ".." finds no segment left
            // and the entry is refused.
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            // The segments are later passed on as C strings, where a NUL would shorten the name.
            if (seg.find('\0') != std::string::npos) return std::nullopt;
            segments.push_back(std::move(seg));
        }
        start = slash + 1;
    }
    return segments;
}

// How an entry's attributes mark it.
struct EntryKind {
    bool folder = false;
    bool symlink = false;
};

EntryKind entryKind(zip_t* z, zip_uint64_t index, std::string_view name) {
    EntryKind k;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) k.folder = true;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    // If the attributes cannot be read, the trailing slash of the name alone decides.
    if (libzip().file_get_external_attributes(z, index, 0, &opsys, &attr) == 0) {
        if (opsys == ZIP_OPSYS_UNIX) {
            // For entries made on Unix the upper 16 bits hold the file mode.
            mode_t mode = mode_t(attr >> 16);
            if (S_ISLNK(mode)) k.symlink = true;
            if (S_ISDIR(mode)) k.folder = true;
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) {
            if (attr & 0x10) k.folder = true;
        }
    }
    return k;
}

// Opens (creating when missing) each folder of segments[0..count) below root,
// never following a link. Invalid fd when the way is blocked.
UniqueFd openFolders(int rootFd, const std::vector<std::string>& segments, size_t count) {
    // A duplicate, so the caller's root stays open whatever happens to this one. With a count of 0
    // the result is the root folder itself.
    UniqueFd current(::dup(rootFd));
    if (!current.valid()) return current;
    for (size_t i = 0; i < count; ++i) {
        const char* seg = segments[i].c_str();
        // EEXIST may also mean a file or a link of that name; the openat below refuses both.
        // O_NOFOLLOW covers only the last part of a path, which is why the segments are opened one
        // at a time.
        if (::mkdirat(current.get(), seg, 0777) != 0 && errno != EEXIST) return UniqueFd();
        UniqueFd next(::openat(current.get(), seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return UniqueFd();
        current = std::move(next);
    }
    return current;
}

void writeAll(int fd, const char* data, size_t n, const std::string& name) {
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("Can not write " + name + ": " + errnoText(errno));
        }
        data += w;
        n -= size_t(w);
    }
}

ZipHandle openArchive(const std::filesystem::path& archive) {
    int err = 0;
    ZipHandle z(libzip().open(archive.c_str(), ZIP_RDONLY, &err));
    if (!z) {
        zip_error_t ze;
        libzip().error_init_with_code(&ze, err);
        // Copied into a string before error_fini, which frees the text that ze owns.
        std::string msg = libzip().error_strerror(&ze);
        libzip().error_fini(&ze);
        throw InvalidZipArchive(msg);
    }
    return z;
}

}  // namespace

// Only tells whether libzip can open the archive; no entry is read. Exceptions other than
// InvalidZipArchive pass through.
bool isZipArchive(const std::filesystem::path& archive) {
    try {
        openArchive(archive);
        return true;
    } catch (const InvalidZipArchive&) {
        return false;
    }
}

UnzipCounts extractZip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const UnzipLimits& limits) {
    // Opened before the destination, so a bad archive is reported as InvalidZipArchive even when
    // the folder is missing too.
    ZipHandle z = openArchive(archive);
    UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) fail("Can not open " + destination.string() + ": " + errnoText(errno));

    UnzipCounts counts;
    zip_int64_t n = libzip().get_num_entries(z.get(), 0);
    // A negative count is reported as 0, and the loop below then does not run.
    counts.entries = n < 0 ? 0 : n;
    std::vector<char> buffer(kUnzipBufferBytes);
    uint64_t total = 0;

    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        libzip().stat_init(&st);
        // libzip sets a bit in valid for each field it filled in; the name may be used only with
        // its bit set.
        if (libzip().stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            fail(std::string("Can not read entry ") + std::to_string(i) + ": " + libzip().strerror(z.get()));
        std::string name = st.name;
        EntryKind kind = entryKind(z.get(), zip_uint64_t(i), name);
        // Counted before the checks below, so a folder entry can appear in both folders and
        // skipped.
        if (kind.folder) ++counts.folders;
        auto segments = safeSegments(name);
        if (!segments || kind.symlink) {
            ++counts.skipped;
            continue;
        }
        if (kind.folder) {
            if (!openFolders(root.get(), *segments, segments->size()).valid()) ++counts.skipped;
            continue;
        }
        // A name such as "a/.." leaves no segment to use as the file name, and size() - 1 below
        // would wrap.
        if (segments->empty()) {
            ++counts.skipped;
            continue;
        }
        // Creates missing parents, so a file entry may come before its folder's entry or without
        // one.
        UniqueFd folder = openFolders(root.get(), *segments, segments->size() - 1);
        if (!folder.valid()) {
            ++counts.skipped;
            continue;
        }

        // Opened before the output file, so an entry that cannot be read does not truncate an
        // existing file.
        ZipFileHandle file(libzip().fopen_index(z.get(), zip_uint64_t(i), 0));
        if (!file) fail("Can not read " + name + ": " + libzip().strerror(z.get()));
        // An existing file is overwritten, so of two entries with the same path the later one
        // stays.
        UniqueFd out(::openat(folder.get(), segments->back().c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid()) {
            if (errno == ELOOP) {
                ++counts.skipped;
                continue;
            }  // a link sits there
            fail("Can not create " + name + ": " + errnoText(errno));
        }
        uint64_t entryBytes = 0;
        for (;;) {
            zip_int64_t got = libzip().fread(file.get(), buffer.data(), buffer.size());
            if (got < 0) fail("Can not read " + name + ": " + libzip().file_strerror(file.get()));
            if (got == 0) break;
            entryBytes += uint64_t(got);
            // Counts the bytes really unpacked, over all entries, and is tested before the write.
            // With a limit of 100, pieces of 60 and 50 bytes fail at 110 with only 60 written.
            total += uint64_t(got);
            if (total > limits.maxTotalBytes)
                fail("The archive expands beyond " + std::to_string(limits.maxTotalBytes) + " bytes");
            if ((st.valid & ZIP_STAT_SIZE) && entryBytes > st.size)
                fail("Can not read " + name + ": more data than the archive declares");
            writeAll(out.get(), buffer.data(), size_t(got), name);
        }
        // Closed by hand because some write errors show up only at close; the entry counts as
        // written only after that.
        if (out.close() != 0) fail("Can not write " + name + ": " + errnoText(errno));
        ++counts.written;
    }
    return counts;
}

}  // namespace kw::functions
