// Where the file exports go: the cache folder (created again, one level, when it
// is missing), a name made from the local time "yyyyMMddHHnnss" and the
// extension, written complete under a temporary name and then linked to the first
// free name ("_2", "_3", ... before the extension when taken), and the link text
// the page gets back.
//
// With [Database] ExportFolder set, the exports go to that folder instead, which
// several instances share: the name is then "yyyyMMddHHnnss_<instance id>" (the
// id's characters other than letters, digits, "." and "_" written as "-"), so
// that no two instances take the same name, and the link still reads /cache/NAME
// (the file provider looks there after the cache folder).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kw/host/file_writer.hpp"

namespace kw::functions::database {

inline constexpr std::u16string_view kNoData = u"No data available!";

// The path of the export "<yyyyMMddHHnnss><extension>" in the cache folder, the
// folder made when missing; or of "<yyyyMMddHHnnss>_<id><extension>" in the
// shared export folder. Throws FileWriteError when the cache folder cannot be
// made or the shared folder does not exist.
std::filesystem::path exportTarget(std::string_view extension);
// The instance id as a part of a file name.
std::string fileNamePart(std::u16string_view instanceId);
// "<a href=\"/cache/NAME\">NAME</a>" for the file written.
std::u16string exportLink(const std::filesystem::path& written);

// Gathers small writes into large ones for a FileWriter.
class BufferedFile {
public:
    explicit BufferedFile(const std::filesystem::path& target) : writer_(target) {}
    void append(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= kChunk) flush();
    }
    // Writes what is left and links the file under the first free name.
    std::filesystem::path commitUnderFreeName() {
        flush();
        return writer_.commitUnderFreeName();
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    void flush() {
        writer_.append(buffer_);
        buffer_.clear();
    }
    kw::server::FileWriter writer_;
    std::string buffer_;
};

}  // namespace kw::functions::database
