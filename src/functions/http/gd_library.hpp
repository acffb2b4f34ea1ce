// libgd, opened on first use (kw/host/on_demand_library.hpp): the functions the
// image functions call, as one table. Loading it also sets up libgd's font cache
// (once, before any thread draws text) and silences libgd's own messages: a PNG
// that cannot be decoded is reported through the call's error, and libgd's texts
// would only reach the standard error stream.
//
// The members are libgd's functions without their "gd" prefix. libgd's macros
// that only read fields or compute values (gdImageSX, gdImageTrueColor,
// gdTrueColor, ...) are used as they are.
#pragma once

#include <gd.h>

#include "kw/host/on_demand_library.hpp"

namespace kw::functions::http {

struct GdFunctions {
    decltype(&::gdImageCreateTrueColor) imageCreateTrueColor;
    decltype(&::gdImageDestroy) imageDestroy;
    decltype(&::gdImageAlphaBlending) imageAlphaBlending;
    decltype(&::gdImageFilledRectangle) imageFilledRectangle;
    decltype(&::gdImageLine) imageLine;
    decltype(&::gdImageSetThickness) imageSetThickness;
    decltype(&::gdImageCopy) imageCopy;
    decltype(&::gdImageCopyResampled) imageCopyResampled;
    decltype(&::gdImageCrop) imageCrop;
    decltype(&::gdImagePaletteToTrueColor) imagePaletteToTrueColor;
    decltype(&::gdImageStringFTEx) imageStringFTEx;
    decltype(&::gdImageCreateFromPng) imageCreateFromPng;
    decltype(&::gdImageCreateFromPngPtr) imageCreateFromPngPtr;
    decltype(&::gdImageJpegPtr) imageJpegPtr;
    decltype(&::gdFree) free;
    decltype(&::gdFontCacheSetup) fontCacheSetup;
    decltype(&::gdSetErrorMethod) setErrorMethod;
};

// libgd.so.3 (the Debian package libgd3).
kw::server::OnDemandLibrary<GdFunctions>& gdLibrary();

// The table. Throws kw::server::LibraryUnavailable while libgd cannot be loaded.
inline const GdFunctions& gd() { return gdLibrary().functions(); }

}  // namespace kw::functions::http
