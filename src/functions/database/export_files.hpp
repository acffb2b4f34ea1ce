// Where the file exports go: the cache folder (created again, one level, when it
// is missing), a name made from the local time "yyyyMMddHHnnss" and the
// extension, written complete under a temporary name and then linked to the first
// free name ("_2", "_3", ... before the extension when taken), and the link text
// the page gets back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kw/host/file_writer.hpp"

namespace kw::functions::database {

inline constexpr std::u16string_view kNoData = u"No data available!";

// The cache folder path of the export "<yyyyMMddHHnnss><extension>", the folder
// made when missing. Throws FileWriteError when it cannot be made.
std::filesystem::path exportTarget(std::string_view extension);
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
