/*
 * Scales one gd image onto another, always taking the whole source, either over the caller's image
 * or over a fresh white one.
 */
#include "functions/http/image_merge.hpp"

namespace kw::functions::http {

void blendLayer(gdImagePtr base, gdImagePtr layer, int width, int height) {
    // Without blending, transparent layer pixels would replace those below.
    gd().imageAlphaBlending(base, 1);
    gd().imageCopyResampled(base, layer, 0, 0, 0, 0, width, height, gdImageSX(layer), gdImageSY(layer));
}

GdImage flattenOnWhite(gdImagePtr base, int width, int height) {
    GdImage surface = whiteImage(width, height);
    gd().imageCopyResampled(surface.get(), base, 0, 0, 0, 0, width, height, gdImageSX(base), gdImageSY(base));
    return surface;
}

}  // namespace kw::functions::http
