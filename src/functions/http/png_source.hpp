// PNG images loaded for MergePng, with the declared size checked before any
// pixel memory is allocated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "functions/http/gd_image.hpp"

namespace kw::functions::http {

// The most pixels (width x height, as the PNG header declares them) an input
// image may have.
inline constexpr int64_t kMaxSourcePixels = 50'000'000;

// A true-colour image of the PNG bytes. Raises KwError: "Not a PNG image" (no
// PNG signature and header), imageTooLargeMessage (over kMaxSourcePixels) or
// "Invalid PNG data" (libpng could not decode it).
GdImage loadPng(std::string_view bytes);
// The same for a file; "Cannot open file " + path + ": " + the system's reason
// when it cannot be read.
GdImage loadPngFile(const std::filesystem::path& path);

}  // namespace kw::functions::http
