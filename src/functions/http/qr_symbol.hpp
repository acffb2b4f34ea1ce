// The QR symbol QRCode draws: the content's single segment and its encoding at
// error-correction level H in the smallest version (1 to 40) that holds it, with
// the mask of lowest penalty (libqrencode).
//
// Segment mode: numeric when every character is a digit; else alphanumeric when
// every character is in the 45-character set (0-9 A-Z space $ % * + - . / :);
// else 8-bit: the characters as ISO-8859-1 bytes when all are below U+0100, else
// EF BB BF and the UTF-8 bytes. The empty content is the last case. No ECI.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::functions::http {

enum class QrMode { Numeric, Alphanumeric, Latin1, Utf8 };

struct QrSegment {
    QrMode mode;
    std::string data;  // the characters (numeric, alphanumeric) or the bytes
};

QrSegment qrSegmentOf(std::u16string_view content);

struct QrSymbol {
    int version = 0;
    int width = 0;           // modules per side (17 + 4 * version)
    std::vector<bool> dark;  // row by row, width * width
    bool isDark(int x, int y) const { return dark[size_t(y) * size_t(width) + size_t(x)]; }
};

inline constexpr char16_t kQrTooLongMessage[] = u"Trying to store too many bytes";

// Encodes the segment. Raises KwError(kQrTooLongMessage) when it fits no version.
QrSymbol encodeQrSymbol(const QrSegment& segment);

}  // namespace kw::functions::http
