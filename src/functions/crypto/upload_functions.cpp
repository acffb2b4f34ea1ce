// Base64ToFile: decoded Base64 written into today's folder below the upload folder.
#include <ctime>
#include <filesystem>

#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/function_handlers.hpp"
#include "kw/host/file_writer.hpp"
#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::crypto {
namespace {

// The last path element of a file name, "\" read as "/": a name cannot reach
// outside the date folder.
std::u16string bareFileName(std::u16string_view name) {
    const size_t slash = name.find_last_of(u"/\\");
    return std::u16string(slash == std::u16string_view::npos ? name : name.substr(slash + 1));
}

std::u16string localDateFolderName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return kw::values::utf8ToUtf16(text);
}

// Creates `folder` when missing (one level; its parent must exist).
void ensureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    if (error) throw CryptoError("Cannot create folder " + folder.string() + ": " + error.message());
}

// Writes `bytes` as `file`, replacing an older file of that name, whole or not at
// all: two calls writing the same name at once leave one whole file, never a mixture.
void writeUploadFile(const std::filesystem::path& file, std::string_view bytes) {
    using kw::server::FileWriteStep;
    try {
        kw::server::writeFileAtomically(file, bytes, {.mode = 0644, .exactMode = true});
    } catch (const kw::server::FileWriteError& e) {
        throw CryptoError((e.step() == FileWriteStep::create ? "Cannot create file " : "Cannot write file ") +
                          file.string() + ": " + e.reason());
    }
}

}  // namespace

// Base64ToFile(base64, fileName): the result stays "error" (the row's preset) unless
// the file was written.
void FnBase64ToFileExecute(Call& call) {
    const std::u16string name = bareFileName(call.text(1));
    if (name.empty() || name == u"." || name == u"..") return;
    const auto state = kw::server::serverState();
    const std::u16string& line = state->config.upload;
    const std::u16string urlPrefix = kw::server::lineName(line);
    const std::filesystem::path folder =
        kw::values::utf16ToUtf8(kw::server::getPath(state->root, kw::server::lineValue(line)));
    const std::u16string date = localDateFolderName();
    ensureFolder(folder);
    const std::filesystem::path dateFolder = folder / kw::values::utf16ToUtf8(date);
    ensureFolder(dateFolder);
    writeUploadFile(dateFolder / kw::values::utf16ToUtf8(name), base64DecodeLenient(utf8Arg(call, 0)));
    call.setText(urlPrefix + u"/" + date + u"/" + name);
}

}  // namespace kw::functions::crypto
