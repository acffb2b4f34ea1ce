// Independent readers of the images the functions make: the JPEG bytes of a data
// URI, ImageMagick's identify for the format and size, a pixel's colour, and
// zbarimg for what a QR code holds.
#pragma once

#include <filesystem>
#include <string>

namespace kw::functions::http::testing {

// The bytes after "data:image/jpeg;base64,"; empty when the prefix is missing.
std::string dataUriBytes(const std::string& uri);

struct ImageInfo {
    std::string format;  // "JPEG"
    int width = 0, height = 0;
};
ImageInfo identify(const std::filesystem::path& file);

struct Rgb {
    int r = 0, g = 0, b = 0;
};
// The colour at (x, y) as ImageMagick reads it (0..255 per channel).
Rgb pixelAt(const std::filesystem::path& file, int x, int y);

// The darkest grey level of the image (0..255): 255 for an all-white image.
int darkestLevel(const std::filesystem::path& file);

// What zbarimg --raw -Sbinary decodes from the image (the exact bytes), or
// "NO CODE" when it finds none.
std::string decodeQr(const std::filesystem::path& file);

void writeBytes(const std::filesystem::path& file, const std::string& bytes);
std::string readBytes(const std::filesystem::path& file);

}  // namespace kw::functions::http::testing
