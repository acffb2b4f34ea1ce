// Feeds PNG input to MergePng's loading and drawing: the input as the base image,
// the same image blended onto it as a layer, flattened onto white and encoded as
// JPEG. Bytes that are no PNG, or a PNG too large, must be refused with a
// KwError; nothing may crash, leak or read out of bounds.
//
// libpng is not instrumented, so coverage alone would not lead the fuzzer into
// its decoder: an input whose first byte is odd is read as the recipe of a
// well-formed PNG instead (size, colour type, bit depth, palette, filter bytes
// and pixels from the following bytes, with valid CRCs and zlib data), so that
// every colour type and depth reaches the drawing steps.
#include <gd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "functions/http/image_merge.hpp"
#include "functions/http/png_source.hpp"
#include "kw/values/error.hpp"

using namespace kw::functions::http;

namespace {

class Recipe {
public:
    Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 1;  // byte 0 chose the recipe
};

void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& body) {
    put32(png, uint32_t(body.size()));
    std::string typed = std::string(type, 4) + body;
    png += typed;
    put32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

std::string synthesizedPng(Recipe r) {
    struct Format {
        uint8_t colourType, depth, channels;
    };
    static constexpr Format kFormats[] = {{0, 1, 1}, {0, 2, 1},  {0, 4, 1},  {0, 8, 1}, {0, 16, 1},
                                          {2, 8, 3}, {2, 16, 3}, {3, 1, 1},  {3, 2, 1}, {3, 4, 1},
                                          {3, 8, 1}, {4, 8, 2},  {4, 16, 2}, {6, 8, 4}, {6, 16, 4}};
    const Format f = kFormats[r.next() % (sizeof kFormats / sizeof kFormats[0])];
    const uint32_t width = 1 + r.next() % 48, height = 1 + r.next() % 48;
    const uint8_t interlace = r.next() % 4 == 0 ? 1 : 0;
    std::string png("\x89PNG\r\n\x1a\n", 8), header;
    put32(header, width);
    put32(header, height);
    header += char(f.depth);
    header += char(f.colourType);
    header += std::string(2, '\0');
    header += char(interlace);
    chunk(png, "IHDR", header);
    if (f.colourType == 3) {
        const int entries = 1 + r.next();
        std::string palette, alpha;
        for (int i = 0; i < entries; ++i) {
            for (int c = 0; c < 3; ++c) palette += char(r.next());
            alpha += char(r.next());
        }
        chunk(png, "PLTE", palette);
        if (r.next() & 1) chunk(png, "tRNS", alpha);
    }
    // Rows of the whole image (an interlaced one gets the same bytes, which its
    // passes read differently), each behind its filter byte.
    const size_t rowBytes = (size_t(width) * f.channels * f.depth + 7) / 8;
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += char(r.next() % 5);
        for (size_t x = 0; x < rowBytes; ++x) raw += char(r.next());
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 1);
    packed.resize(packedSize);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string synthesized;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] & 1)) {
        synthesized = synthesizedPng(Recipe(data, size));
        bytes = synthesized;
    }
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
