/*
 * Creates white true-colour canvases and turns finished images into JPEG bytes and then into a
 * data URI. The functions form a chain for their callers: whiteImage supplies the canvas to draw
 * on, jpegBytes encodes it and jpegDataUri wraps the result as text.
 */
#include "functions/http/gd_image.hpp"

#include <new>
#include <stdexcept>

#include "kw/values/base64.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {

std::u16string imageTooLargeMessage(int64_t width, int64_t height) {
    return u"Image of " + kw::values::intToText(width) + u"x" + kw::values::intToText(height) + u" pixels is too large";
}

GdImage whiteImage(int width, int height) {
    GdImage image(gd().imageCreateTrueColor(width, height));
    if (!image) throw std::bad_alloc();
    // With blending off the fill stores its colour directly; it is switched on again for later
    // drawing.
    gd().imageAlphaBlending(image.get(), 0);
    // The corners are inclusive, hence 99 for a width of 100.
    gd().imageFilledRectangle(image.get(), 0, 0, width - 1, height - 1, gdTrueColor(255, 255, 255));
    gd().imageAlphaBlending(image.get(), 1);
    return image;
}

std::string jpegBytes(gdImagePtr image, int quality) {
    int size = 0;
    void* data = gd().imageJpegPtr(image, &size, quality);
    if (data == nullptr) throw std::runtime_error("JPEG encoding failed");
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
    // libgd allocated this buffer, so its own free must release it.
    gd().free(data);
    return bytes;
}

std::u16string jpegDataUri(std::string_view jpeg) {
    std::string uri = "data:image/jpeg;base64,";
    kw::values::appendBase64(uri, jpeg);
    return kw::values::u16(uri);
}

}  // namespace kw::functions::http
