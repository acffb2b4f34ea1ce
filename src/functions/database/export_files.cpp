#include "functions/database/export_files.hpp"

#include <cerrno>
#include <ctime>

#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

std::filesystem::path exportTarget(std::string_view extension) {
    std::filesystem::path folder = kw::server::serverState()->root / "cache";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec) && !std::filesystem::create_directory(folder, ec) && ec)
        throw kw::server::FileWriteError(kw::server::FileWriteStep::create, ec.value(), folder);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d%H%M%S", &local);
    return folder / (std::string(name) + std::string(extension));
}

std::u16string exportLink(const std::filesystem::path& written) {
    std::u16string name = kw::values::utf8ToUtf16(written.filename().string());
    return u"<a href=\"/cache/" + name + u"\">" + name + u"</a>";
}

}  // namespace kw::functions::database
