// libgd images as owned handles, and the JPEG and data-URI forms the image
// functions return. Making and encoding an image loads libgd (gd_library.hpp),
// raising kw::server::LibraryUnavailable when it cannot be loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "functions/http/gd_library.hpp"

namespace kw::functions::http {

struct GdImageFree {
    void operator()(gdImagePtr im) const noexcept { gd().imageDestroy(im); }
};
using GdImage = std::unique_ptr<gdImage, GdImageFree>;

// The largest width or height of an image the functions make, and the quality
// limits of their JPEG encoding.
inline constexpr int kMaxImageSide = 10000;
inline constexpr int kMaxJpegQuality = 100;

// Refusals made before any pixel memory is allocated (the function's label is
// added by its failure style).
inline constexpr char16_t kQualityTooHighMessage[] = u"Quality must be 100 or less";
std::u16string imageTooLargeMessage(int64_t width, int64_t height);  // "Image of WxH pixels is too large"

// A true-colour image filled with white. Throws std::bad_alloc when libgd cannot
// allocate it; the callers check the size against kMaxImageSide first.
GdImage whiteImage(int width, int height);
// The image as JPEG at the quality (0..100). Throws std::runtime_error when
// libgd fails.
std::string jpegBytes(gdImagePtr image, int quality);
// "data:image/jpeg;base64," + the bytes in standard Base64.
std::u16string jpegDataUri(std::string_view jpeg);

}  // namespace kw::functions::http
