// QRCode: every code is decoded back by zbarimg to the exact bytes of its
// segment, in each of the four modes and at versions 1 and 40; sizes, the cut,
// the refusals and the messages.
#include "functions/http/qr_symbol.hpp"
#include "image_tools.hpp"
#include "kw/values/utf.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

class QrCodeFunction : public HttpModuleTest {
protected:
    // The JPEG of one call, written into the root; empty path when the call failed.
    std::filesystem::path image(const std::vector<Value>& args, const std::string& name) {
        Outcome out = call(u"QRCode", args);
        EXPECT_FALSE(out.raised) << out.error;
        std::filesystem::path file = root() / (name + ".jpg");
        writeBytes(file, dataUriBytes(out.text()));
        return file;
    }
};

struct QrCase {
    const char* content;
    QrMode mode;
    int version;
    std::string decoded;  // the segment's bytes as zbarimg gives them
};

TEST_F(QrCodeFunction, DecodesBackInEveryMode) {
    const std::string letters1300(1300, 'q');
    // 1229 bytes in UTF-8 mode: more than version 39 holds at level H (1219).
    std::string wide;
    for (int i = 0; i < 8; ++i) wide += "中";
    wide += std::string(1202, 'q');
    const QrCase cases[] = {
        {"12345", QrMode::Numeric, 1, "12345"},
        {"HELLO WORLD $%*+-./:", QrMode::Alphanumeric, 2, "HELLO WORLD $%*+-./:"},
        {"hello world, café", QrMode::Latin1, 3, "hello world, caf\xE9"},
        {"中文 https://example.test/?q=1", QrMode::Utf8, 5, "\xEF\xBB\xBF中文 https://example.test/?q=1"},
        {letters1300.c_str(), QrMode::Latin1, 39, std::string(1210, 'q')},
        {wide.c_str(), QrMode::Utf8, 40, "\xEF\xBB\xBF" + wide},
    };
    for (const QrCase& c : cases) {
        QrSegment segment = qrSegmentOf(kw::values::u16(c.content).substr(0, 1210));
        EXPECT_EQ(segment.mode, c.mode) << c.decoded.substr(0, 40);
        EXPECT_EQ(encodeQrSymbol(segment).version, c.version) << c.decoded.substr(0, 40);
        std::filesystem::path file = image({T(c.content), I(90), I(3)}, "qr");
        EXPECT_TRUE(decodeQr(file) == c.decoded) << c.decoded.substr(0, 40);
        ImageInfo info = identify(file);
        int side = (17 + 4 * c.version + 2) * 3;
        EXPECT_EQ(info.format, "JPEG");
        EXPECT_EQ(info.width, side);
        EXPECT_EQ(info.height, side);
    }
}

TEST_F(QrCodeFunction, SizesQuietZoneAndDefaults) {
    std::filesystem::path file = image({T(" 12345 "), I(100), I(4)}, "small");
    ImageInfo info = identify(file);
    EXPECT_EQ(info.width, 92);
    EXPECT_EQ(info.height, 92);
    // The quiet zone is white; the finder pattern's corner module is black.
    Rgb quiet = pixelAt(file, 1, 1), finder = pixelAt(file, 5, 5);
    EXPECT_GT(quiet.r + quiet.g + quiet.b, 3 * 230);
    EXPECT_LT(finder.r + finder.g + finder.b, 3 * 30);
    info = identify(image({T("12345")}, "default"));  // module size 1
    EXPECT_EQ(info.width, 23);
    EXPECT_EQ(identify(image({T("")}, "empty")).width, 23);  // the three bytes EF BB BF
    EXPECT_EQ(qrSegmentOf(u"").data, "\xEF\xBB\xBF");
}

TEST_F(QrCodeFunction, RefusalsAndMessages) {
    const std::u16string chinese(1210, u'中');
    std::u16string version40(8, u'中');
    version40 += std::u16string(1202, u'q');
    const struct {
        std::vector<Value> args;
        const char* message;
    } cases[] = {
        {{Value::Text(chinese)}, "ES:QRCode:Trying to store too many bytes"},
        {{T("1"), I(100), I(0)}, "ES:QRCode:Module size must be 1 or more"},
        {{T("1"), I(101), I(1)}, "ES:QRCode:Quality must be 100 or less"},
        {{Value::Text(version40), I(100), I(56)}, "ES:QRCode:Image of 10024x10024 pixels is too large"},
        {{I(1)},
         "ES:QRCode:Parameter error! format:qrcode(content[,quality[,size]]); example:qrcode('abc123ABC',100,53);"},
        {{T("1"), T("100")},
         "ES:QRCode:Parameter error! format:qrcode(content[,quality[,size]]); example:qrcode('abc123ABC',100,53);"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(u"QRCode", c.args).error, c.message);
    // The largest module size that still fits version 40.
    EXPECT_FALSE(call(u"QRCode", {Value::Text(version40), I(20), I(55)}).raised);
}

}  // namespace
}  // namespace kw::functions::http::testing
