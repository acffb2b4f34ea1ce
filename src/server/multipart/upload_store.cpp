/*
 * Reduces the file name a client sent to its last path component, and writes an uploaded part from
 * the form's spool to a folder under such a name.
 */
#include "kw/server/multipart/upload_store.hpp"

#include <stdexcept>

#include "kw/host/file_writer.hpp"

namespace kw::server::multipart {

std::optional<std::string> bareUploadName(std::string_view sentName) {
    if (sentName.find('\0') != std::string_view::npos) return std::nullopt;
    // Both separators count on any platform: "C:\docs\a.txt" gives "a.txt", while "docs/" leaves
    // nothing and is refused below.
    std::size_t cut = sentName.find_last_of("/\\");
    std::string_view bare = cut == std::string_view::npos ? sentName : sentName.substr(cut + 1);
    if (bare.empty() || bare == "." || bare == ".." || bare.size() > kMaxUploadName) return std::nullopt;
    return std::string(bare);
}

void saveUpload(const FormData& form, const FormPart& part, const std::filesystem::path& folder,
                std::string_view bareName) {
    auto checked = bareUploadName(bareName);
    // A name that would need shortening, such as "x/a.txt", throws before any file is opened.
    if (!checked || *checked != bareName) throw std::invalid_argument("invalid upload file name");
    FileWriter file(folder / std::string(bareName), {.mode = 0644, .exactMode = true});
    form.spool().copyTo(part.offset, part.length, [&](std::string_view piece) { file.append(piece); });
    file.commit();
}

}  // namespace kw::server::multipart
