/*
 * Turns PNG bytes or a PNG file into a true-colour gd image. Both loaders pass the first 24 bytes
 * through checkHeader before gd decodes anything, then give gd's result to trueColour, which also
 * reports a failed decode.
 */
#include "functions/http/png_source.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

// Signature (8 bytes), IHDR length and type (8), width and height (4 + 4, big-endian).
constexpr size_t kHeaderBytes = 24;
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void checkHeader(const unsigned char* header, size_t size) {
    // The size test must come first, as it keeps the comparisons from reading past a short input.
    // The type sits at offset 12, after the signature and the 4 length bytes.
    if (size < kHeaderBytes || std::memcmp(header, kSignature, 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0)
        kw::values::raiseUtf8("Not a PNG image");
    const int64_t width = bigEndian32(header + 16), height = bigEndian32(header + 20);
    if (width * height > kMaxSourcePixels) kw::values::raise(imageTooLargeMessage(width, height));
}

GdImage trueColour(gdImagePtr decoded) {
    // gdImageTrueColor reads through the pointer, so null has to be ruled out before it.
    if (decoded == nullptr) kw::values::raiseUtf8("Invalid PNG data");
    GdImage image(decoded);
    if (!gdImageTrueColor(decoded) && !gd().imagePaletteToTrueColor(decoded)) throw std::bad_alloc();
    return image;
}

// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

GdImage loadPng(std::string_view bytes) {
    checkHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // gd takes the length as an int, so a larger one must be refused before the cast.
    if (bytes.size() > size_t(INT32_MAX)) kw::values::raiseUtf8("Invalid PNG data");
    return trueColour(gd().imageCreateFromPngPtr(int(bytes.size()), const_cast<char*>(bytes.data())));
}

GdImage loadPngFile(const std::filesystem::path& path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rbe"));
    if (!file) kw::values::raiseUtf8("Cannot open file " + path.string() + ": " + std::strerror(errno));
    unsigned char header[kHeaderBytes];
    size_t got = std::fread(header, 1, sizeof header, file.get());
    checkHeader(header, got);
    // The header check has consumed 24 bytes; gd must start again at the signature.
    std::rewind(file.get());
    return trueColour(gd().imageCreateFromPng(file.get()));
}

}  // namespace kw::functions::http
