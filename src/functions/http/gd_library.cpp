/*
 * Binds the libgd functions in use to a table when the library is first needed, and holds the one
 * library object that callers share.
 */
#include "functions/http/gd_library.hpp"

#include <cstdarg>

namespace kw::functions::http {
namespace {

void ignoreLibraryMessage(int, const char*, va_list) {}

// The order matters: the two set-up calls at the end go through table entries that the lines above
// have just filled.
void loadGd(GdFunctions& f, kw::server::SymbolBinder& bind) {
    bind(f.imageCreateTrueColor, "gdImageCreateTrueColor");
    bind(f.imageDestroy, "gdImageDestroy");
    bind(f.imageAlphaBlending, "gdImageAlphaBlending");
    bind(f.imageFilledRectangle, "gdImageFilledRectangle");
    bind(f.imageLine, "gdImageLine");
    bind(f.imageSetThickness, "gdImageSetThickness");
    bind(f.imageCopy, "gdImageCopy");
    bind(f.imageCopyResampled, "gdImageCopyResampled");
    bind(f.imageCrop, "gdImageCrop");
    bind(f.imagePaletteToTrueColor, "gdImagePaletteToTrueColor");
    bind(f.imageStringFTEx, "gdImageStringFTEx");
    bind(f.imageCreateFromPng, "gdImageCreateFromPng");
    bind(f.imageCreateFromPngPtr, "gdImageCreateFromPngPtr");
    bind(f.imageJpegPtr, "gdImageJpegPtr");
    bind(f.free, "gdFree");
    bind(f.fontCacheSetup, "gdFontCacheSetup");
    bind(f.setErrorMethod, "gdSetErrorMethod");
    f.fontCacheSetup();
    f.setErrorMethod(ignoreLibraryMessage);
}

}  // namespace

// A function-local static is constructed once, on the first call, even when several threads arrive
// together, so all callers share one table.
kw::server::OnDemandLibrary<GdFunctions>& gdLibrary() {
    static kw::server::OnDemandLibrary<GdFunctions> library("libgd", "libgd.so.3", loadGd);
    return library;
}

}  // namespace kw::functions::http
