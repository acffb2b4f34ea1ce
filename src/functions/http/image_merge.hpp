// The drawing steps of MergePng, on images already loaded.
#pragma once

#include "functions/http/gd_image.hpp"

namespace kw::functions::http {

// Draws layer onto base scaled to fill base's (0,0)-(width,height), blended by the
// layer's alpha; what falls outside base is cut off.
void blendLayer(gdImagePtr base, gdImagePtr layer, int width, int height);
// base scaled to width x height and blended by its alpha onto a white image of
// that size.
GdImage flattenOnWhite(gdImagePtr base, int width, int height);

}  // namespace kw::functions::http
