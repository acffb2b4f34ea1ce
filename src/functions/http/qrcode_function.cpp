// QRCode(content [, quality [, size]]): the QR symbol of the content as a JPEG
// data URI, size pixels per module and a quiet zone of one module.
#include <algorithm>

#include "functions/http/function_handlers.hpp"
#include "functions/http/gd_image.hpp"
#include "functions/http/pair_list.hpp"
#include "functions/http/qr_symbol.hpp"
#include "kw/values/error.hpp"

namespace kw::functions::http {
namespace {

// Counted in UTF-16 units after trimming; longer content is cut without an error.
constexpr size_t kMaxQrContent = 1210;
constexpr int kQuietZoneModules = 1;
constexpr int kMinJpegQuality = 20;

}  // namespace

// Checks the arguments, encodes the content, then paints only the dark modules: the white image
// already supplies the light ones and the quiet zone.
void FnQRCodeExecute(Call& call) {
    std::u16string content(trimmed(call.text(0)).substr(0, kMaxQrContent));
    const int quality = call.count() >= 2 ? call.integer(1) : kMaxJpegQuality;
    const int64_t size = call.count() >= 3 ? call.integer(2) : 1;
    if (quality > kMaxJpegQuality) kw::values::raise(kQualityTooHighMessage);
    if (size <= 0) kw::values::raise(u"Module size must be 1 or more");

    QrSymbol symbol = encodeQrSymbol(qrSegmentOf(content));
    // Computed in 64 bits and checked before narrowing to int. A 21-module symbol at size 4 gives
    // (21 + 2) * 4 = 92 pixels.
    const int64_t side = (symbol.width + 2 * kQuietZoneModules) * size;
    if (side > kMaxImageSide) kw::values::raise(imageTooLargeMessage(side, side));

    GdImage image = whiteImage(int(side), int(side));
    const int black = gdTrueColor(0, 0, 0);
    const int s = int(size);
    for (int y = 0; y < symbol.width; ++y) {
        for (int x = 0; x < symbol.width; ++x) {
            if (!symbol.isDark(x, y)) continue;
            const int left = (x + kQuietZoneModules) * s, top = (y + kQuietZoneModules) * s;
            // gd includes both corners, hence the - 1: at size 4, module 0 covers pixels 4 to 7.
            gd().imageFilledRectangle(image.get(), left, top, left + s - 1, top + s - 1, black);
        }
    }
    // Lower qualities, negative ones included, are raised to the minimum.
    call.setText(jpegDataUri(jpegBytes(image.get(), std::max(quality, kMinJpegQuality))));
}

}  // namespace kw::functions::http
