/*
 * Chooses where an export is written and builds the link text for the finished file. exportTarget
 * takes the folder from the server state, checks or creates it, and names the file by local time
 * to the second. It reserves nothing, so two calls within a second can return the same path;
 * exportLink therefore takes its name from the path actually written.
 */
#include "functions/database/export_files.hpp"

#include <cerrno>
#include <ctime>

#include "kw/host/paths.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

// Works on UTF-8 bytes, so a character outside ASCII gives one "-" for each of its bytes: "ä b"
// becomes "---b".
std::string fileNamePart(std::u16string_view instanceId) {
    std::string part = kw::values::utf16ToUtf8(instanceId);
    for (char& c : part) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (!plain) c = '-';
    }
    return part;
}

std::filesystem::path exportTarget(std::string_view extension) {
    auto state = kw::server::serverState();
    std::filesystem::path shared = kw::server::settingFolder(state->root, state->config.exportFolder);
    std::filesystem::path folder = shared.empty() ? state->root / "cache" : shared;
    std::error_code ec;
    // The cache folder is made again when missing; the shared folder is the
    // operator's (a mount, most likely), and a missing one is a failure.
    if (!std::filesystem::is_directory(folder, ec) &&
        (!shared.empty() || (!std::filesystem::create_directory(folder, ec) && ec)))
        throw kw::server::FileWriteError(kw::server::FileWriteStep::create, ec ? ec.value() : ENOENT, folder);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[32];
    std::strftime(time, sizeof time, "%Y%m%d%H%M%S", &local);
    std::string name = time;
    if (!shared.empty()) name += "_" + fileNamePart(state->instanceId);
    return folder / (name + std::string(extension));
}

std::u16string exportLink(const std::filesystem::path& written) {
    std::u16string name = kw::values::utf8ToUtf16(written.filename().string());
    return u"<a href=\"/cache/" + name + u"\">" + name + u"</a>";
}

}  // namespace kw::functions::database
