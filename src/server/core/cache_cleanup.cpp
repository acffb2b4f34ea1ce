#include <system_error>

#include "kw/server/core/tdm.hpp"

namespace kw::server {

CacheCleanup cleanCacheFolder(const std::filesystem::path& folder, const std::filesystem::path& keep) {
    CacheCleanup result;
    std::error_code ec;
    std::vector<std::filesystem::path> folders;
    // A folder that cannot be read is passed over (it then stays, and is
    // counted among the folders left) instead of ending the whole walk.
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    std::filesystem::recursive_directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!keep.empty() && it->path().lexically_normal() == keep) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(fec) && !it->is_symlink(fec)) {
            folders.push_back(it->path());
        } else if (std::filesystem::remove(it->path(), fec)) {
            ++result.filesDeleted;
        }
    }
    // Passes from the last listed to the first: children are listed after their parents.
    bool removedAny = true;
    while (!folders.empty() && removedAny) {
        removedAny = false;
        for (auto i = folders.size(); i-- > 0;) {
            std::error_code rec;
            if (std::filesystem::remove(folders[i], rec)) {
                folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i));
                removedAny = true;
            }
        }
    }
    result.foldersLeft = static_cast<int64_t>(folders.size());
    return result;
}

}  // namespace kw::server
