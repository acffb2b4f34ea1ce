// MergePng(quality, width, height, objFile, srcFile1 [, srcFile2, ..., srcFileN]):
// PNGs laid over the first one, flattened onto white at width x height and stored
// as a JPEG in the cache folder; returns "/cache/" + the file's name.
//
// The target is objFile reduced to its bare name (the text after its last "/" or
// "\"), so it always lies in the cache folder; an objFile that already exists
// there is reused without drawing. Without objFile the name is the local time
// "yyyyMMddHHnnss.jpg", taken or, when another merge holds it, "_2", "_3", ...
#include <cstring>
#include <ctime>
#include <filesystem>

#include "functions/http/function_handlers.hpp"
#include "functions/http/gd_image.hpp"
#include "functions/http/image_merge.hpp"
#include "functions/http/pair_list.hpp"
#include "functions/http/png_source.hpp"
#include "kw/host/file_writer.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultMergeQuality = 75;

[[noreturn]] void mergeError(std::u16string_view message) {
    raiseFunctionError(u"MergePng", u"Merge errors:" + std::u16string(message));
}

std::u16string timeName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S.jpg", &local);
    return kw::values::u16(text);
}

// The bare name of objFile; empty when nothing usable is left ("", ".", "..",
// a trailing separator, a NUL).
std::u16string bareName(std::u16string_view objFile) {
    const size_t slash = objFile.find_last_of(u"/\\");
    std::u16string name(slash == std::u16string_view::npos ? objFile : objFile.substr(slash + 1));
    if (name == u"." || name == u".." || name.find(u'\0') != std::u16string::npos) return {};
    return name;
}

void checkSizes(Call& call, int quality, int64_t width, int64_t height) {
    if (quality > kMaxJpegQuality) call.fail(kQualityTooHighMessage);
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        call.fail(u"Width and height must be from 1 to 10000");
}

// Every source image, the first as the base: each later one scaled onto the base's
// (0,0)-(width,height) and blended by its alpha; then the base scaled onto white.
GdImage mergeImages(Call& call, int width, int height) {
    GdImage base = loadPngFile(kw::values::utf16ToUtf8(call.text(4)));
    for (int64_t i = 5; i < call.count(); ++i) {
        GdImage layer = loadPngFile(kw::values::utf16ToUtf8(call.text(i)));
        blendLayer(base.get(), layer.get(), width, height);
    }
    return flattenOnWhite(base.get(), width, height);
}

}  // namespace

void FnMergePngExecute(Call& call) {
    int quality = call.integer(0);
    const int64_t width = call.integer(1), height = call.integer(2);
    checkSizes(call, quality, width, height);
    if (quality < 0) quality = kDefaultMergeQuality;

    const fs::path cache = kw::server::serverState()->root / "cache";
    std::error_code folderError;
    fs::create_directory(cache, folderError);
    if (folderError) kw::values::raiseUtf8(folderError.message());

    const std::u16string objFile = call.text(3);
    const bool named = !trimmed(objFile).empty();
    const std::u16string name = named ? bareName(objFile) : timeName();
    if (name.empty()) call.fail(u"Invalid file name " + objFile);
    const fs::path target = cache / kw::values::utf16ToUtf8(name);
    if (named && fs::exists(target)) return call.setText(u"/cache/" + name);

    std::string jpeg;
    try {
        GdImage merged = mergeImages(call, int(width), int(height));
        jpeg = jpegBytes(merged.get(), quality);
    } catch (const kw::values::KwError& e) {
        if (e.message().rfind(u"ES:", 0) == 0) throw;
        mergeError(e.message());
    }
    try {
        fs::path written = named ? (kw::server::writeFileAtomically(target, jpeg), target)
                                 : kw::server::writeFileUnderFreeName(target, jpeg);
        call.setText(u"/cache/" + kw::values::u16(written.filename().string()));
    } catch (const kw::server::FileWriteError& e) {
        mergeError(kw::values::u16(e.what()));
    }
}

}  // namespace kw::functions::http
