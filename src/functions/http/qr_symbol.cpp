/*
 * Picks the encoding mode for a text and has libqrencode turn it into a grid of dark and light
 * modules. The segment from qrSegmentOf is the whole input of encodeQrSymbol, which copies the
 * grid into a QrSymbol, so the library's own objects can be freed on return or on a throw.
 */
#include "functions/http/qr_symbol.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "functions/http/qrencode_library.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::http {
namespace {

struct QrInputFree {
    void operator()(QRinput* in) const noexcept { qrencode().QRinput_free(in); }
};
struct QrCodeFree {
    void operator()(QRcode* code) const noexcept { qrencode().QRcode_free(code); }
};

bool isAlphanumeric(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
           std::u16string_view(u" $%*+-./:").find(c) != std::u16string_view::npos;
}

QRencodeMode libraryMode(QrMode mode) {
    switch (mode) {
        case QrMode::Numeric: return QR_MODE_NUM;
        case QrMode::Alphanumeric: return QR_MODE_AN;
        default: return QR_MODE_8;
    }
}

}  // namespace

QrSegment qrSegmentOf(std::u16string_view content) {
    // Empty content fails every test here instead of passing them all, so it falls through to the
    // UTF-8 case.
    auto all = [&](auto test) {
        if (content.empty()) return false;
        for (char16_t c : content)
            if (!test(c)) return false;
        return true;
    };
    // The tests run from the narrowest set to the widest, because "2024" would pass all three.
    // "AB-1" becomes alphanumeric, and "ab" Latin-1.
    if (all([](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return {QrMode::Numeric, kw::values::utf16ToUtf8(content)};
    if (all(isAlphanumeric)) return {QrMode::Alphanumeric, kw::values::utf16ToUtf8(content)};
    if (all([](char16_t c) { return c < 0x100; })) {
        std::string bytes;
        for (char16_t c : content) bytes += static_cast<char>(c);
        return {QrMode::Latin1, bytes};
    }
    return {QrMode::Utf8, "\xEF\xBB\xBF" + kw::values::utf16ToUtf8(content)};
}

QrSymbol encodeQrSymbol(const QrSegment& segment) {
    // Version 0 leaves the choice of symbol size to the library.
    std::unique_ptr<QRinput, QrInputFree> input(qrencode().QRinput_new2(0, QR_ECLEVEL_H));
    if (!input) throw std::bad_alloc();
    const auto* data = reinterpret_cast<const unsigned char*>(segment.data.data());
    if (qrencode().QRinput_append(input.get(), libraryMode(segment.mode), int(segment.data.size()), data) != 0)
        throw std::bad_alloc();
    // Cleared so that an ERANGE left by an earlier call is not taken for content that is too long.
    errno = 0;
    std::unique_ptr<QRcode, QrCodeFree> code(qrencode().QRcode_encodeInput(input.get()));
    if (!code) {
        if (errno == ERANGE) kw::values::raise(kQrTooLongMessage);
        kw::values::raiseUtf8(std::strerror(errno));
    }
    QrSymbol symbol;
    symbol.version = code->version;
    symbol.width = code->width;
    symbol.dark.resize(size_t(code->width) * size_t(code->width));
    // Only the lowest bit tells dark from light; libqrencode keeps other flags about the module in
    // the higher bits.
    for (size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
    return symbol;
}

}  // namespace kw::functions::http
