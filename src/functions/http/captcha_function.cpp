// CAPTCHA(content [, quality]): the text drawn character by character in random
// sizes, styles, colours and positions, each with a noise line, as a JPEG data
// URI 30 pixels high.
//
// For each character (r(n) uniform in 0..n-1):
//   size 9 + r(10) points; bold when r(2) is 1, else italic; colour r(256) per
//   channel with the low six bits cleared; drawn with its cell's top at
//   (x + g, r(5)), g = r(4); a one-pixel line in another such colour from
//   (x + r(2), r(30)) to (x + r(4) + w, r(30)), w the character's advance;
//   then x grows by g + w.
// The image starts 800 pixels wide (wider when a long text needs it) at x = 10
// and is cropped to x + 10.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "functions/http/function_handlers.hpp"
#include "functions/http/gd_image.hpp"
#include "functions/http/pair_list.hpp"
#include "kw/functions/http/http_functions.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

constexpr size_t kMaxCaptchaCharacters = 35;
constexpr int kCanvasWidth = 800;
constexpr int kCanvasHeight = 30;
constexpr int kMargin = 10;
// More than the widest character at the largest size (18 points) plus its gap
// and its slant.
constexpr int kMaxCellWidth = 40;
constexpr int kMinJpegQuality = 20;
// libgd renders at 96 dots per inch; the cell's ascent of the face, as a share of
// the pixel size, places its top.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
constexpr double kAscentShare = 0.86;

class Dice {
public:
    int operator()(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    int colour() { return gdTrueColor((*this)(256) & ~63, (*this)(256) & ~63, (*this)(256) & ~63); }

private:
    std::mt19937 engine_{std::random_device{}()};
};

// The first characters of the text, never splitting a surrogate pair.
std::u16string cutText(std::u16string_view text, size_t limit) {
    std::u16string out(text.substr(0, std::min(limit, text.size())));
    if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
    return out;
}

// The character at text[i] in UTF-8, as libgd takes it (advancing i past a
// surrogate pair). libgd reads UTF-8 sequences of up to three bytes only, so a
// character above U+FFFF is drawn as U+FFFD.
std::string characterText(const std::u16string& text, size_t& i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        return "\xEF\xBF\xBD";
    }
    return kw::values::utf16ToUtf8(std::u16string_view(text).substr(i, 1));
}

// Draws one character; returns its advance.
double drawCharacter(gdImagePtr image, const std::string& font, double points, int colour, int x, int baseline,
                     const std::string& utf8) {
    int box[8];
    gdFTStringExtra extra{};
    extra.flags = gdFTEX_XSHOW;
    char* error = gd().imageStringFTEx(image, box, colour, const_cast<char*>(font.c_str()), points, 0.0, x, baseline,
                                       const_cast<char*>(utf8.c_str()), &extra);
    if (error != nullptr) kw::values::raiseUtf8(error);
    double advance = extra.xshow != nullptr ? std::strtod(extra.xshow, nullptr) : 0.0;
    if (extra.xshow != nullptr) gd().free(extra.xshow);
    return std::max(advance, double(box[2] - box[0]));
}

// Italic: the character drawn into a strip of its own, then copied row by row
// with a growing offset (a slope of one pixel in four). Returns the advance.
double drawSlanted(gdImagePtr canvas, const std::string& font, double points, int colour, int x, int baseline,
                   const std::string& utf8) {
    GdImage strip(gd().imageCreateTrueColor(kMaxCellWidth, kCanvasHeight));
    if (!strip) throw std::bad_alloc();
    gd().imageAlphaBlending(strip.get(), 0);
    gd().imageFilledRectangle(strip.get(), 0, 0, kMaxCellWidth - 1, kCanvasHeight - 1, gdTrueColorAlpha(0, 0, 0, 127));
    gd().imageAlphaBlending(strip.get(), 1);
    const double advance = drawCharacter(strip.get(), font, points, colour, 0, baseline, utf8);
    for (int row = 0; row < kCanvasHeight; ++row) {
        const int shift = (baseline - row) / 4;
        gd().imageCopy(canvas, strip.get(), x + shift, row, 0, row, kMaxCellWidth, 1);
    }
    return advance;
}

}  // namespace

void FnCAPTCHAExecute(Call& call) {
    const std::string& font = call.state<HttpModuleSettings>().captchaFont;
    const std::u16string text = cutText(trimmed(call.text(0)), kMaxCaptchaCharacters);
    const int quality = call.count() >= 2 ? call.integer(1) : kMaxJpegQuality;
    if (quality > kMaxJpegQuality) kw::values::raise(kQualityTooHighMessage);

    // 800 pixels, or more for a text whose widest drawing would not fit.
    const int canvasWidth = std::max(kCanvasWidth, 2 * kMargin + int(text.size()) * kMaxCellWidth);
    GdImage canvas = whiteImage(canvasWidth, kCanvasHeight);
    gd().imageSetThickness(canvas.get(), 1);
    Dice r;
    int x = kMargin;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string utf8 = characterText(text, i);
        const double points = 9 + r(10);
        const bool bold = r(2) == 1;
        const int colour = r.colour();
        const int g = r(4);
        const int top = r(5);
        const int baseline = top + int(points * kPixelsPerPoint * kAscentShare + 0.5);
        double advance;
        if (bold) {
            advance = drawCharacter(canvas.get(), font, points, colour, x + g, baseline, utf8);
            drawCharacter(canvas.get(), font, points, colour, x + g + 1, baseline, utf8);
        } else {
            advance = drawSlanted(canvas.get(), font, points, colour, x + g, baseline, utf8);
        }
        const int w = int(advance + 0.5);
        const int lineColour = r.colour();
        const int x1 = x + r(2), y1 = r(kCanvasHeight), x2 = x + r(4) + w, y2 = r(kCanvasHeight);
        gd().imageLine(canvas.get(), x1, y1, x2, y2, lineColour);
        x += g + w;
    }
    gdRect keep{0, 0, std::min(x + kMargin, canvasWidth), kCanvasHeight};
    GdImage cropped(gd().imageCrop(canvas.get(), &keep));
    if (!cropped) throw std::bad_alloc();
    call.setText(jpegDataUri(jpegBytes(cropped.get(), std::max(quality, kMinJpegQuality))));
}

}  // namespace kw::functions::http
