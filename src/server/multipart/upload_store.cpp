#include "kw/server/multipart/upload_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kw::server::multipart {

std::optional<std::string> bareUploadName(std::string_view sentName) {
    if (sentName.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t cut = sentName.find_last_of("/\\");
    std::string_view bare = cut == std::string_view::npos ? sentName : sentName.substr(cut + 1);
    if (bare.empty() || bare == "." || bare == ".." || bare.size() > kMaxUploadName)
        return std::nullopt;
    return std::string(bare);
}

void saveUpload(const FormData& form, const FormPart& part, const std::filesystem::path& folder,
                std::string_view bareName) {
    auto checked = bareUploadName(bareName);
    if (!checked || *checked != bareName) throw std::invalid_argument("invalid upload file name");

    std::string pattern = (folder / ".kwupload-XXXXXX").string();
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) throw std::system_error(errno, std::generic_category(), "cannot create upload file");
    UniqueFd fd(raw);
    try {
        form.spool().copyTo(part.offset, part.length, fd.get());
        ::fchmod(fd.get(), 0644);
        if (::close(fd.release()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write upload file");
        std::filesystem::path target = folder / std::string(bareName);
        if (::rename(temp.data(), target.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot store upload file");
    } catch (...) {
        ::unlink(temp.data());
        throw;
    }
}

}  // namespace kw::server::multipart
