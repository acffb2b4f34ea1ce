// Feeds arbitrary bytes to MergePng's PNG loading and drawing: the bytes as the
// base image, the same image blended onto it as a layer, flattened onto white and
// encoded as JPEG. Bytes that are no PNG, or a PNG too large, must be refused with
// a KwError; nothing may crash, leak or read out of bounds.
#include <gd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "functions/http/image_merge.hpp"
#include "functions/http/png_source.hpp"
#include "kw/values/error.hpp"

using namespace kw::functions::http;

namespace {
void ignore(int, const char*, va_list) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (gdSetErrorMethod(ignore), true);
    (void)quiet;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        GdImage base = loadPng(bytes);
        if (gdImageSX(base.get()) <= 0 || gdImageSY(base.get()) <= 0) std::abort();
        GdImage layer = loadPng(bytes);
        blendLayer(base.get(), layer.get(), 48, 32);
        GdImage flat = flattenOnWhite(base.get(), 48, 32);
        if (jpegBytes(flat.get(), 75).empty()) std::abort();
    } catch (const kw::values::KwError&) {
        // refused: not a PNG, too large, or not decodable
    }
    return 0;
}
