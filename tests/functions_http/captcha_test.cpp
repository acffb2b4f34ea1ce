// CAPTCHA: JPEG images 30 pixels high whose width follows the text, the empty
// text's blank image, the font setting and the messages.
#include "image_tools.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

constexpr char kParameterError[] =
    "ES:CAPTCHA:Parameter error! format:captcha(content[,quality]); example:captcha('abc123ABC',100);";

class CaptchaFunction : public HttpModuleTest {
protected:
    explicit CaptchaFunction(const std::string& config = "") : HttpModuleTest(config) {}
    std::filesystem::path image(const std::vector<Value>& args) {
        Outcome out = call(u"CAPTCHA", args);
        EXPECT_FALSE(out.raised) << out.error;
        std::filesystem::path file = root() / "captcha.jpg";
        writeBytes(file, dataUriBytes(out.text()));
        return file;
    }
};

TEST_F(CaptchaFunction, DrawsTheTextAsJpeg) {
    // Each character takes at least 5 pixels (9 points) and at most 3 + 24.
    const struct {
        const char* text;
        int characters;
    } cases[] = {{"abcd", 4}, {" 中文Wx ", 4}, {"a😀b", 3}};
    for (const auto& c : cases) {
        std::filesystem::path file = image({T(c.text), I(5)});
        ImageInfo info = identify(file);
        EXPECT_EQ(info.format, "JPEG") << c.text;
        EXPECT_EQ(info.height, 30) << c.text;
        EXPECT_GE(info.width, 20 + c.characters * 5) << c.text;
        EXPECT_LE(info.width, 20 + c.characters * 27) << c.text;
        EXPECT_LT(darkestLevel(file), 200) << c.text;  // something was drawn
    }
    // 40 characters: only 35 are drawn, on a canvas wide enough for them all.
    ImageInfo wide = identify(image({T(std::string(40, 'W'))}));
    EXPECT_GT(wide.width, 20 + 35 * 10);
    EXPECT_LE(wide.width, 20 + 35 * 27);

    std::filesystem::path blank = image({T("   ")});
    ImageInfo info = identify(blank);
    EXPECT_EQ(info.width, 20);
    EXPECT_EQ(info.height, 30);
    EXPECT_GT(darkestLevel(blank), 245);
}

TEST_F(CaptchaFunction, Messages) {
    EXPECT_EQ(call(u"CAPTCHA", {}).error, kParameterError);
    EXPECT_EQ(call(u"CAPTCHA", {T("a"), T("100")}).error, kParameterError);
    EXPECT_EQ(call(u"CAPTCHA", {T("a"), I(1), I(1)}).error, kParameterError);
    EXPECT_EQ(call(u"CAPTCHA", {T("a"), I(101)}).error, "ES:CAPTCHA:Quality must be 100 or less");
}

class CaptchaWithoutFont : public CaptchaFunction {
protected:
    CaptchaWithoutFont() : CaptchaFunction("[HTTP]\nCaptchaFont=./no-such-font.ttf\n") {}
};

TEST_F(CaptchaWithoutFont, ReportsTheMissingFont) {
    EXPECT_EQ(call(u"CAPTCHA", {T("ab")}).error, "ES:CAPTCHA:Could not find/open font");
}

}  // namespace
}  // namespace kw::functions::http::testing
