// MergePng over PNGs that ImageMagick writes: sizes and pixel colours of the
// merged JPEG, names in the cache folder (bare names, reuse, no replacement
// within one second), and the refusals and messages.
#include <regex>

#include "image_tools.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kParameterError[] =
    "ES:MergePng:Parameter error! format:mergepng(quality,width,height,objFile,srcFile1[,srcFile2,...,srcFileN]); "
    "example:mergepng(100,2048,1536,'abc.jpg','c:\\1.jpg','c:\\2.jpg');";

class MergePngFunction : public HttpModuleTest {
protected:
    void SetUp() override {
        // base.png: left half opaque blue, right half transparent; red.png: red at half alpha.
        magick("-size 100x100 xc:none -fill blue -draw 'rectangle 0,0 49,99' PNG32:" + src("base.png"));
        magick("-size 10x10 xc:'rgba(255,0,0,0.5)' PNG32:" + src("red.png"));
        magick("-size 40x20 xc:'rgb(0,160,0)' PNG24:" + src("green.png"));
    }
    std::string src(const std::string& name) const { return (root() / "up" / name).string(); }
    static void magick(const std::string& args) { ASSERT_EQ(std::system(("convert " + args).c_str()), 0) << args; }
    Outcome merge(int64_t quality, int64_t w, int64_t h, const std::string& objFile, std::vector<std::string> srcs) {
        std::vector<Value> args{I(quality), I(w), I(h), T(objFile)};
        for (const std::string& s : srcs) args.push_back(T(s));
        return call(u"MergePng", args);
    }
    fs::path cached(const Outcome& out) const { return root() / "cache" / out.text().substr(7); }
};

bool near(const Rgb& c, int r, int g, int b) {
    return std::abs(c.r - r) <= 16 && std::abs(c.g - g) <= 16 && std::abs(c.b - b) <= 16;
}

TEST_F(MergePngFunction, BlendsScalesAndFlattensOntoWhite) {
    Outcome out = merge(95, 200, 50, "m.jpg", {src("base.png"), src("red.png")});
    ASSERT_FALSE(out.raised) << out.error;
    EXPECT_EQ(out.text(), "/cache/m.jpg");
    fs::path file = cached(out);
    ImageInfo info = identify(file);
    EXPECT_EQ(info.format, "JPEG");
    EXPECT_EQ(info.width, 200);
    EXPECT_EQ(info.height, 50);
    // The red layer covers the base's (0,0)-(200,50), cut at its 100 x 100: the
    // upper half only; the base is then squeezed to 200 x 50. Blue under half red;
    // transparent under half red, on white; blue alone; white alone.
    Rgb c = pixelAt(file, 40, 10);
    EXPECT_TRUE(near(c, 128, 0, 127)) << c.r << "," << c.g << "," << c.b;
    c = pixelAt(file, 160, 10);
    EXPECT_TRUE(near(c, 255, 128, 128)) << c.r << "," << c.g << "," << c.b;
    c = pixelAt(file, 40, 40);
    EXPECT_TRUE(near(c, 0, 0, 255)) << c.r << "," << c.g << "," << c.b;
    c = pixelAt(file, 160, 40);
    EXPECT_TRUE(near(c, 255, 255, 255)) << c.r << "," << c.g << "," << c.b;

    // An opaque base without alpha, scaled up.
    Outcome green = merge(-1, 80, 60, "", {src("green.png")});
    ASSERT_FALSE(green.raised) << green.error;
    EXPECT_TRUE(near(pixelAt(cached(green), 70, 50), 0, 160, 0));
    EXPECT_EQ(identify(cached(green)).width, 80);
}

TEST_F(MergePngFunction, NamesStayInTheCacheFolder) {
    const std::regex timeName(R"(/cache/\d{14}(_\d+)?\.jpg)");
    Outcome first = merge(80, 20, 20, "", {src("green.png")});
    Outcome second = merge(80, 20, 20, "  ", {src("green.png")});
    ASSERT_TRUE(std::regex_match(first.text(), timeName)) << first.text();
    ASSERT_TRUE(std::regex_match(second.text(), timeName)) << second.text();
    EXPECT_NE(first.text(), second.text());  // within one second: "_2", never replaced
    EXPECT_TRUE(fs::exists(cached(first)));
    EXPECT_TRUE(fs::exists(cached(second)));

    // objFile is reduced to its bare name and reused once it exists.
    Outcome up = merge(80, 20, 20, "../../escape.jpg", {src("green.png")});
    EXPECT_EQ(up.text(), "/cache/escape.jpg");
    EXPECT_FALSE(fs::exists(root().parent_path() / "escape.jpg"));
    EXPECT_EQ(merge(80, 20, 20, "a\\b/c.png", {src("green.png")}).text(), "/cache/c.png");
    const std::string before = readBytes(root() / "cache" / "escape.jpg");
    Outcome reused = merge(80, 300, 300, "escape.jpg", {src("base.png")});
    EXPECT_EQ(reused.text(), "/cache/escape.jpg");
    EXPECT_EQ(readBytes(root() / "cache" / "escape.jpg"), before);
    EXPECT_EQ(merge(80, 20, 20, "dir/..", {src("green.png")}).error, "ES:MergePng:Invalid file name dir/..");
}

TEST_F(MergePngFunction, BadSourcesAndRefusals) {
    const std::string whole = readBytes(src("base.png"));
    writeFile("up/truncated.png", whole.substr(0, whole.size() / 2));
    writeFile("up/text.png", "just some text, no image here");
    // A valid signature and header declaring 8000 x 8000 pixels, and nothing else.
    writeFile("up/huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x1f\x40\0\0\x1f\x40\x08\x06\0\0\0", 29));
    const struct {
        std::vector<std::string> sources;
        std::string message;
    } bad[] = {
        {{src("missing.png")},
         "ES:MergePng:Merge errors:Cannot open file " + src("missing.png") + ": No such file or directory"},
        {{src("base.png"), src("truncated.png")}, "ES:MergePng:Merge errors:Invalid PNG data"},
        {{src("text.png")}, "ES:MergePng:Merge errors:Not a PNG image"},
        {{src("huge.png")}, "ES:MergePng:Merge errors:Image of 8000x8000 pixels is too large"},
    };
    for (const auto& c : bad) EXPECT_EQ(merge(80, 20, 20, "bad.jpg", c.sources).error, c.message);
    EXPECT_FALSE(fs::exists(root() / "cache" / "bad.jpg"));

    const std::string sizes = "ES:MergePng:Width and height must be from 1 to 10000";
    EXPECT_EQ(merge(80, 0, 20, "", {src("huge.png")}).error, sizes);
    EXPECT_EQ(merge(80, 20, 10001, "", {src("huge.png")}).error, sizes);
    EXPECT_EQ(merge(101, 20, 20, "", {src("huge.png")}).error, "ES:MergePng:Quality must be 100 or less");
    EXPECT_EQ(call(u"MergePng", {I(1), I(2), I(3), T("a.jpg")}).error, kParameterError);
    EXPECT_EQ(call(u"MergePng", {I(1), I(2), T("3"), T("a.jpg"), T("b.png")}).error, kParameterError);

    // The cache folder is made again when it is gone.
    fs::remove_all(root() / "cache");
    EXPECT_EQ(merge(80, 20, 20, "again.jpg", {src("green.png")}).text(), "/cache/again.jpg");
}

}  // namespace
}  // namespace kw::functions::http::testing
